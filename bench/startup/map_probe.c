/* Starts a program and watches the X server's top-level windows from its exec on (SubstructureNotify
 * on the root): each window made, mapped, unmapped and destroyed. Ends the program with SIGTERM
 * (SIGKILL when it lingers) and reaps it, then prints one line on stdout:
 *   MAP PAGE SHOWN REMADE FIRST
 * MAP: ms from the exec to the map of the window that stays (the top-level window mapped last of
 * those still mapped at the end); PAGE: ms to the page painted (-c), or "-"; SHOWN: how many
 * top-level windows were mapped; REMADE: how many of those were destroyed while it ran; FIRST: ms
 * to the first map of any top-level window.
 *   startup_probe [-t SECONDS] [-c RRGGBB] [-s SECONDS] [-l LOG] PROGRAM [ARG ...]
 * -t: watchdog (60); -c: wait until a mapped window shows that colour over an area (at least 500
 * of the pixels on a 4-pixel grid), the page; -s: keep watching this long after the first map, or
 * after the page with -c (0); -l: write every event, with its time, to LOG.
 * Exit status: 0 with a figure; 1 when the program ended or the watchdog ran out first. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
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

enum { kMaxWindows = 1024, kPagePixels = 500 };

typedef struct {
  Window id;
  int override;
  int everMapped;
  int mapped;
  double mappedAt;
} TWin;

static TWin Windows[kMaxWindows];
static int WindowCount;
static FILE* LogFile;
static double T0;

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

/* a window gone between the event and our question is no error of ours */
static int IgnoreErrors(Display* x, XErrorEvent* e) {
  (void)x;
  (void)e;
  return 0;
}

static TWin* Find(Window id, int add) {
  for (int i = 0; i < WindowCount; ++i)
    if (Windows[i].id == id) return &Windows[i];
  if (!add || WindowCount == kMaxWindows) return NULL;
  TWin* w = &Windows[WindowCount++];
  memset(w, 0, sizeof *w);
  w->id = id;
  return w;
}

static void Note(Display* x, const char* what, Window id, const char* more) {
  if (!LogFile) return;
  char* name = NULL;
  if (x) XFetchName(x, id, &name);
  fprintf(LogFile, "%9.1f ms  %-9s 0x%08lx%s%s%s%s%s\n", Now() - T0, what, (unsigned long)id, more ? "  " : "",
          more ? more : "", name ? "  \"" : "", name ? name : "", name ? "\"" : "");
  if (name) XFree(name);
  fflush(LogFile);
}

static void Event(Display* x, const XEvent* e) {
  const Window root = DefaultRootWindow(x);
  char more[128];
  switch (e->type) {
    case CreateNotify: {
      if (e->xcreatewindow.parent != root) return;
      TWin* w = Find(e->xcreatewindow.window, 1);
      if (w) w->override = e->xcreatewindow.override_redirect;
      snprintf(more, sizeof more, "%dx%d%s", e->xcreatewindow.width, e->xcreatewindow.height,
               e->xcreatewindow.override_redirect ? " override-redirect" : "");
      Note(NULL, "create", e->xcreatewindow.window, more);
      break;
    }
    case MapNotify: {
      if (e->xmap.event != root) return;
      TWin* w = Find(e->xmap.window, 1);
      if (w && !e->xmap.override_redirect) {
        w->everMapped = w->mapped = 1;
        w->mappedAt = Now() - T0;
      }
      Note(x, "map", e->xmap.window, e->xmap.override_redirect ? "override-redirect" : NULL);
      break;
    }
    case UnmapNotify: {
      if (e->xunmap.event != root) return;
      TWin* w = Find(e->xunmap.window, 0);
      if (w) w->mapped = 0;
      Note(NULL, "unmap", e->xunmap.window, NULL);
      break;
    }
    case DestroyNotify: {
      if (e->xdestroywindow.event != root) return;
      TWin* w = Find(e->xdestroywindow.window, 0);
      if (w) {
        w->mapped = 0;
        w->id = None;  /* an id may come back for another window */
        if (w->everMapped) w->everMapped = 2;  /* shown, then destroyed */
      }
      Note(NULL, "destroy", e->xdestroywindow.window, w && w->everMapped == 2 ? "(was shown)" : NULL);
      break;
    }
    case ReparentNotify:
      if (e->xreparent.event != root) return;
      snprintf(more, sizeof more, "to 0x%08lx", (unsigned long)e->xreparent.parent);
      Note(NULL, "reparent", e->xreparent.window, more);
      break;
    default:
      break;
  }
}

/* A mapped top-level window shows the colour over an area. */
static int PagePainted(Display* x, unsigned long rgb) {
  for (int i = 0; i < WindowCount; ++i) {
    const TWin* w = &Windows[i];
    if (!w->mapped || w->override) continue;
    XWindowAttributes a;
    if (!XGetWindowAttributes(x, w->id, &a) || a.map_state != IsViewable) continue;
    XImage* image = XGetImage(x, w->id, 0, 0, (unsigned)a.width, (unsigned)a.height, AllPlanes, ZPixmap);
    if (!image) continue;
    int hits = 0;
    for (int py = 0; py < a.height; py += 4)
      for (int px = 0; px < a.width; px += 4) hits += (XGetPixel(image, px, py) & 0xFFFFFF) == rgb;
    XDestroyImage(image);
    if (hits >= kPagePixels) return 1;
  }
  return 0;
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
  double watchdog = 60, settle = 0;
  long colour = -1;
  const char* logName = NULL;
  int first = 1;
  while (first + 1 < argc && argv[first][0] == '-' && strlen(argv[first]) == 2) {
    const char* v = argv[first + 1];
    switch (argv[first][1]) {
      case 't': watchdog = atof(v); break;
      case 's': settle = atof(v); break;
      case 'c': colour = strtol(v, NULL, 16); break;
      case 'l': logName = v; break;
      default: first = argc; break;
    }
    first += 2;
  }
  if (first >= argc) {
    fprintf(stderr, "usage: %s [-t SECONDS] [-c RRGGBB] [-s SECONDS] [-l LOG] PROGRAM [ARG ...]\n", argv[0]);
    return 2;
  }
  Display* x = XOpenDisplay(NULL);
  if (!x) {
    fprintf(stderr, "startup_probe: no X display\n");
    return 2;
  }
  XSetErrorHandler(IgnoreErrors);
  if (logName && !(LogFile = fopen(logName, "w"))) {
    fprintf(stderr, "startup_probe: cannot write %s\n", logName);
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
    dup2(2, 1); /* stdout carries the figures alone */
    execvp(argv[first], argv + first);
    _exit(127);
  }
  close(ready[1]);
  char c;
  while (read(ready[0], &c, 1) < 0 && errno == EINTR) {
  }
  T0 = Now();
  close(ready[0]);
  if (LogFile) fprintf(LogFile, "%9.1f ms  exec      %s (pid %d)\n", 0.0, argv[first], (int)pid);
  double firstMap = -1, page = -1, lastLook = -1e9;
  const int fd = ConnectionNumber(x);
  int ended = 0;
  for (;;) {
    while (XPending(x)) {
      XEvent e;
      XNextEvent(x, &e);
      Event(x, &e);
    }
    const double t = Now() - T0;
    for (int i = 0; i < WindowCount && firstMap < 0; ++i)
      if (Windows[i].everMapped) firstMap = Windows[i].mappedAt;
    if (colour >= 0 && page < 0 && firstMap >= 0 && t - lastLook >= 15) {
      lastLook = t;
      if (PagePainted(x, (unsigned long)colour)) {
        page = Now() - T0;
        if (LogFile) fprintf(LogFile, "%9.1f ms  page painted\n", page);
      }
    }
    const double mark = colour >= 0 ? page : firstMap;
    if (mark >= 0 && t >= mark + settle * 1e3) break;
    if (t >= watchdog * 1e3) break;
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = 1;
      break;
    }
    struct pollfd p = {fd, POLLIN, 0};
    poll(&p, 1, 5);
  }
  if (!ended) End(pid);
  /* the window that stays: mapped last of those mapped at the end */
  double stays = -1;
  int shown = 0, remade = 0;
  for (int i = 0; i < WindowCount; ++i) {
    shown += Windows[i].everMapped != 0;
    remade += Windows[i].everMapped == 2;
    if (Windows[i].mapped && Windows[i].mappedAt > stays) stays = Windows[i].mappedAt;
  }
  if (LogFile) {
    fprintf(LogFile, "%9.1f ms  end: %d top-level window(s) shown, %d of them destroyed while it ran\n", Now() - T0,
            shown, remade);
    fclose(LogFile);
  }
  XCloseDisplay(x);
  if (ended) {
    fprintf(stderr, "startup_probe: %s ended before the end of the watch\n", argv[first]);
    return 1;
  }
  if (stays < 0 || (colour >= 0 && page < 0)) {
    fprintf(stderr, "startup_probe: no %s within %.0f s\n", stays < 0 ? "window" : "page", watchdog);
    return 1;
  }
  if (page >= 0) printf("%.1f %.1f %d %d %.1f\n", stays, page, shown, remade, firstMap);
  else printf("%.1f - %d %d %.1f\n", stays, shown, remade, firstMap);
  return 0;
}
