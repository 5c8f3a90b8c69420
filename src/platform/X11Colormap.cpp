#include "platform/X11Colormap.h"

#include <X11/Xlib.h>

bool X11UseScreenColormap(void* display, unsigned long window) {
  auto* d = static_cast<Display*>(display);
  if (!d || !window) return false;
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, window, &a) || !a.screen) return false;
  const Colormap screenMap = DefaultColormapOfScreen(a.screen);
  // a colormap must be of the window's visual, else the change is refused
  if (a.visual != DefaultVisualOfScreen(a.screen) || a.colormap == screenMap) return false;
  XSetWindowColormap(d, window, screenMap);
  XFlush(d);
  return true;
}
