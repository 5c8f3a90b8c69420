/*
 * Two Xlib helpers. X11SetInputFocus gives a viewable window the keyboard focus at the server's
 * current time. X11FocusIsOurs climbs from the focused window, at most 16 levels, to the first
 * window carrying _NET_WM_PID and compares that value with this process's id.
 */
#include "platform/X11Focus.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

bool X11SetInputFocus(void* display, unsigned long window) {
  auto* d = static_cast<Display*>(display);
  if (!d || !window) return false;
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, window, &a) || a.map_state != IsViewable) return false;  // else BadMatch
  XSetInputFocus(d, window, RevertToParent, CurrentTime);
  XFlush(d);
  return true;
}

bool X11FocusIsOurs(void* display) {
  auto* d = static_cast<Display*>(display);
  if (!d) return false;
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  // The atom is only looked up, never created; 0 means no client has set it, so there is nothing
  // to match.
  const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", True);
  if (pidAtom == 0) return false;
  // Up from the focus window to the first one that names its process; a window manager's
  // frame names none, the root ends the walk.
  for (int depth = 0; focus != 0 && focus != PointerRoot && depth < 16; ++depth) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, focus, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
      const bool ours = format == 32 && count == 1 && *reinterpret_cast<unsigned long*>(data) == unsigned(getpid());
      XFree(data);
      return ours;
    }
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, focus, &root, &parent, &children, &n)) return false;
    if (children) XFree(children);
    if (parent == root) return false;
    focus = parent;
  }
  return false;
}
