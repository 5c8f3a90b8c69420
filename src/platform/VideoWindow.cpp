/*
 * Wraps one SDL window made through the D3D8GL layer. Create fits it to the first display's usable
 * area, centres it and tells the device layer its desktop placement; the other methods forward to
 * SDL. NextEvent drains SDL's queue into TWindowEvent values: controllers get first pick, quit and
 * this window's events become kinds, and everything else is consumed and dropped. Under X11 a lost
 * focus is checked against the process's own windows.
 */
#include "platform/VideoWindow.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>

#include "platform/D3D8GL.h"
#include "platform/DInput.h"
#include "platform/GameControllers.h"
#include "platform/X11Focus.h"

#include <SDL_syswm.h>  // last: the X11 headers' macros reach no other header

void SetPlatformHints(const TPlatformHints& hints) {
  if (hints.KeepSignalHandlers) SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // SDL reads these when its video subsystem starts, so they must be set before that. An overwrite
  // flag of 0 keeps a value the user already exported.
  if (!hints.WindowClass.empty()) setenv("SDL_VIDEO_X11_WMCLASS", hints.WindowClass.c_str(), 0);
  if (!hints.AppId.empty()) setenv("SDL_VIDEO_WAYLAND_WMCLASS", hints.AppId.c_str(), 0);
  if (hints.X11ForceEgl) SDL_SetHint(SDL_HINT_VIDEO_X11_FORCE_EGL, *hints.X11ForceEgl ? "1" : "0");
}

namespace {
// Room for the window manager's title bar and borders, which are known only once it has framed
// the window.
constexpr int kFrameAllowanceW = 16, kFrameAllowanceH = 64;
}  // namespace

std::unique_ptr<TVideoWindow> TVideoWindow::Create(const char* title, int width, int height, int minWidth,
                                                   int minHeight, bool framed, bool maximized, std::string& error) {
  // A size saved on a larger screen is held to the usable area of the screen the window opens
  // on (the first): a larger one is never made, not even for a moment, nor the device's buffers
  // that would follow it; the window opens maximised instead.
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    error = SDL_GetError();
    return nullptr;
  }
  SDL_Rect usable{0, 0, width, height};
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0 || usable.w <= 0 || usable.h <= 0)
    usable = SDL_Rect{0, 0, width, height};
  // Example: a usable area of 1920x1040 gives fitW 1904 and fitH 976. A saved 2560x1440 then opens
  // maximised at 1904x976, while 1280x720 is kept. minWidth and minHeight win when the screen is
  // smaller than them.
  const int fitW = std::max(minWidth, usable.w - kFrameAllowanceW);
  const int fitH = std::max(minHeight, usable.h - kFrameAllowanceH);
  if (width > fitW || height > fitH) {
    maximized = true;
    width = std::min(width, fitW);
    height = std::min(height, fitH);
  }
  HWND w = D3DCreateDeviceWindow(title, width, height,
                                 SDL_WINDOW_HIDDEN | (framed ? uint32_t(SDL_WINDOW_RESIZABLE) : uint32_t(SDL_WINDOW_BORDERLESS)));
  if (!w) error = SDL_GetError();
  SDL_QuitSubSystem(SDL_INIT_VIDEO);  // the window holds its own
  if (!w) return nullptr;
  // Example: width 1904 in a usable width of 1920 gives x = usable.x + 8. The max(0, ...) keeps
  // the corner inside the area.
  const int x = usable.x + std::max(0, (usable.w - width) / 2), y = usable.y + std::max(0, (usable.h - height) / 2);
  SDL_SetWindowPosition(w, x, y);
  SDL_SetWindowMinimumSize(w, minWidth, minHeight);
  // The device layer gets the desktop placement and the maximised state, so it can bring the
  // window back to them when it leaves full screen.
  D3DSetDesktopWindow(w, x, y, width, height, maximized);
  if (framed && maximized) SDL_MaximizeWindow(w);
  return std::unique_ptr<TVideoWindow>(new TVideoWindow(w));
}

TVideoWindow::~TVideoWindow() {
  // The device layer lets go of the window before SDL destroys the handle it knows it by.
  D3DWindowClosed(Window);
  SDL_DestroyWindow(Window);
}

bool TVideoWindow::SetIcons(const std::vector<TWindowIconImage>& icons) { return D3DSetWindowIcons(Window, icons); }

void TVideoWindow::Show() {
  SDL_ShowWindow(Window);
  SDL_RaiseWindow(Window);  // and asks for the focus
}
void TVideoWindow::Hide() { SDL_HideWindow(Window); }
void TVideoWindow::Minimize() { SDL_MinimizeWindow(Window); }
void TVideoWindow::Restore() { SDL_RestoreWindow(Window); }
void TVideoWindow::SetTopMost(bool topMost) { SDL_SetWindowAlwaysOnTop(Window, topMost ? SDL_TRUE : SDL_FALSE); }

bool TVideoWindow::IsMinimized() const { return (SDL_GetWindowFlags(Window) & SDL_WINDOW_MINIMIZED) != 0; }
bool TVideoWindow::IsMaximized() const { return (SDL_GetWindowFlags(Window) & SDL_WINDOW_MAXIMIZED) != 0; }
void TVideoWindow::GetSize(int& width, int& height) const { SDL_GetWindowSize(Window, &width, &height); }

bool TVideoWindow::NextEvent(TWindowEvent& out) {
  D3DSettleWindow(Window);
  SDL_Event e;
  // Returns at the first event meant for the owner, so the caller loops until false. Events passed
  // over by continue are consumed.
  while (SDL_PollEvent(&e)) {
    if (e.type == SDL_QUIT) {
      out = TWindowEvent{TWindowEventKind::Quit};
      return true;
    }
    // Events the controllers handle never reach the window checks below.
    if (Controllers && Controllers->HandleEvent(e)) continue;
    if (e.type == SDL_KEYDOWN) {
      if (SDL_GetWindowFromID(e.key.windowID) != Window ||
          !IsDisplayModeKey(e.key.keysym.scancode, e.key.keysym.mod))
        continue;
      out = TWindowEvent{TWindowEventKind::DisplayModeKey};
      out.Repeat = e.key.repeat != 0;
      return true;
    }
    if (e.type != SDL_WINDOWEVENT || SDL_GetWindowFromID(e.window.windowID) != Window) continue;
    // Every event of this window reaches the device layer, including kinds the switch below drops.
    D3DHandleWindowEvent(e);
    TWindowEventKind kind;
    switch (e.window.event) {
      case SDL_WINDOWEVENT_SIZE_CHANGED: {
        out = TWindowEvent{TWindowEventKind::Resized, e.window.data1, e.window.data2};
        const uint32_t flags = SDL_GetWindowFlags(Window);
        // Example: a size change while maximised gives OwnSize false, so only a plain desktop size
        // is marked as the window's own.
        out.OwnSize = !(flags & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_MAXIMIZED |
                                 SDL_WINDOW_MINIMIZED));
        return true;
      }
      case SDL_WINDOWEVENT_FOCUS_GAINED: kind = TWindowEventKind::FocusGained; break;
      case SDL_WINDOWEVENT_FOCUS_LOST:
        out = TWindowEvent{TWindowEventKind::FocusLost};
        // Tells a move to another of the program's windows apart from a move away.
        out.ToOwnWindow = FocusIsOurs();
        return true;
      case SDL_WINDOWEVENT_MINIMIZED: kind = TWindowEventKind::Minimized; break;
      case SDL_WINDOWEVENT_RESTORED: kind = TWindowEventKind::Restored; break;
      case SDL_WINDOWEVENT_MAXIMIZED: kind = TWindowEventKind::Maximized; break;
      case SDL_WINDOWEVENT_SHOWN: kind = TWindowEventKind::Shown; break;
      case SDL_WINDOWEVENT_EXPOSED: kind = TWindowEventKind::Exposed; break;
      case SDL_WINDOWEVENT_CLOSE: kind = TWindowEventKind::Close; break;
      default: continue;
    }
    out = TWindowEvent{kind};
    return true;
  }
  return false;
}

bool TVideoWindow::FocusIsOurs() const {
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  // The check runs only when SDL has its X11 driver and the window is on X11; under any other
  // driver the answer is false.
  if (SDL_GetWindowWMInfo(Window, &info) && info.subsystem == SDL_SYSWM_X11)
    return X11FocusIsOurs(info.info.x11.display);
#endif
  return false;
}

// With a null event the waiting event stays queued for NextEvent.
void TVideoWindow::WaitEvent(int milliseconds) { SDL_WaitEventTimeout(nullptr, milliseconds); }
