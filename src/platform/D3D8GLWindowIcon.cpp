// The device window's icons. Kept apart: the X11 headers bring macros (None, Bool, Status, ...)
// that must not reach the rest of the backend.
#include "platform/D3D8GL.h"

#include <SDL.h>
#include <SDL_syswm.h>
#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xatom.h>
#endif

bool D3DSetWindowIcons(HWND window, const std::vector<TWindowIconImage>& icons) {
  const TWindowIconImage* largest = nullptr;
  for (const TWindowIconImage& i : icons)
    if (i.Rgba && i.Size > 0 && (!largest || i.Size > largest->Size)) largest = &i;
  if (!window || !largest) return false;
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(largest->Rgba), largest->Size,
                                                      largest->Size, 32, largest->Size * 4,
                                                      SDL_PIXELFORMAT_RGBA32);
  if (!s) return false;
  SDL_SetWindowIcon(window, s);  // copies the pixels
  SDL_FreeSurface(s);
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return true;
  // The property SDL wrote holds its one picture; ours holds every size: width, height, then
  // the pixels as ARGB, one per long (the X library's form of a 32-bit property).
  std::vector<unsigned long> data;
  for (const TWindowIconImage& i : icons) {
    if (!i.Rgba || i.Size <= 0) continue;
    data.push_back(static_cast<unsigned long>(i.Size));
    data.push_back(static_cast<unsigned long>(i.Size));
    const uint8_t* p = i.Rgba;
    for (int n = i.Size * i.Size; n > 0; --n, p += 4)
      data.push_back(static_cast<unsigned long>(p[3]) << 24 | static_cast<unsigned long>(p[0]) << 16 |
                     static_cast<unsigned long>(p[1]) << 8 | p[2]);
  }
  Display* display = info.info.x11.display;
  const Atom icon = XInternAtom(display, "_NET_WM_ICON", False);
  XChangeProperty(display, info.info.x11.window, icon, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  XFlush(display);
#endif
  return true;
}
