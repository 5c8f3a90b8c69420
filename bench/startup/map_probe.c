/* Starts a program and reports the time from its exec to the first map of a top-level window
 * (MapNotify on the root, not override-redirect), in milliseconds on stdout; then ends it with
 * SIGTERM (SIGKILL when it lingers) and reaps it.
 *   startup_probe [-t SECONDS] PROGRAM [ARG ...]
 * Exit status: 0 with a figure; 1 when the program ended or the watchdog ran out first. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static void End(pid_t pid) {
  int status;
  kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) { /* up to 10 s for a clean close */
    if (waitpid(pid, &status, WNOHANG) == pid) return;
    usleep(50000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
}

int main(int argc, char** argv) {
  double watchdog = 60;
  int first = 1;
  if (argc > 2 && strcmp(argv[1], "-t") == 0) {
    watchdog = atof(argv[2]);
    first = 3;
  }
  if (first >= argc) {
    fprintf(stderr, "usage: %s [-t SECONDS] PROGRAM [ARG ...]\n", argv[0]);
    return 2;
  }
  Display* x = XOpenDisplay(NULL);
  if (!x) {
    fprintf(stderr, "startup_probe: no X display\n");
    return 2;
  }
  XSelectInput(x, DefaultRootWindow(x), SubstructureNotifyMask);
  XSync(x, False);
  /* a pipe closed by the exec: the clock starts when the program's image runs */
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return 2;
  const pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    close(ready[0]);
    dup2(2, 1); /* stdout carries the figure alone */
    execvp(argv[first], argv + first);
    _exit(127);
  }
  close(ready[1]);
  char c;
  while (read(ready[0], &c, 1) < 0 && errno == EINTR) {
  }
  const double t0 = Now();
  close(ready[0]);
  double mapped = -1;
  const int fd = ConnectionNumber(x);
  while (mapped < 0 && Now() - t0 < watchdog * 1e3) {
    while (XPending(x)) {
      XEvent e;
      XNextEvent(x, &e);
      if (e.type == MapNotify && e.xmap.event == DefaultRootWindow(x) && !e.xmap.override_redirect) {
        mapped = Now() - t0;
        break;
      }
    }
    if (mapped >= 0) break;
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      fprintf(stderr, "startup_probe: %s ended before it showed a window\n", argv[first]);
      XCloseDisplay(x);
      return 1;
    }
    struct pollfd p = {fd, POLLIN, 0};
    poll(&p, 1, 50);
  }
  End(pid);
  XCloseDisplay(x);
  if (mapped < 0) {
    fprintf(stderr, "startup_probe: no window within %.0f s\n", watchdog);
    return 1;
  }
  printf("%.1f\n", mapped);
  return 0;
}
