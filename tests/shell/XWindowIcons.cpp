/*
 * Reads a window's _NET_WM_ICON property as a run of width, height and pixel records, and returns
 * each record's width, or 0 when the record is not square.
 */
#include "XWindowIcons.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

std::vector<int> XIconSizes(void* display, unsigned long window) {
  auto* d = static_cast<Display*>(display);
  const Atom icon = XInternAtom(d, "_NET_WM_ICON", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<int> sizes;
  if (XGetWindowProperty(d, window, icon, 0, 1L << 24, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) != Success || !data)
    return sizes;
  // a 32-bit property comes as one long per value
  const auto* v = reinterpret_cast<const unsigned long*>(data);
  for (unsigned long at = 0; at + 2 <= count;) {
    const unsigned long w = v[at], h = v[at + 1];
    // A record whose pixels would run past the property's end stops the walk: with count 6 at 0, a
    // 2×2 record needs 4 ≤ 4 values and passes.
    if (w == 0 || h == 0 || w * h > count - at - 2) break;  // damaged: what came before stands
    sizes.push_back(w == h ? static_cast<int>(w) : 0);
    // The next record starts after two header values and w×h pixels, so a 2×2 record at 0 moves
    // the walk to 6.
    at += 2 + w * h;
  }
  XFree(data);
  return sizes;
}
