#include "platform/VideoWindow.h"

#include <SDL.h>

#include <cstdlib>

#include "platform/D3D8GL.h"
#include "platform/DInput.h"
#include "platform/GameControllers.h"

void SetPlatformHints(const TPlatformHints& hints) {
  if (hints.KeepSignalHandlers) SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (!hints.WindowClass.empty()) setenv("SDL_VIDEO_X11_WMCLASS", hints.WindowClass.c_str(), 0);
  if (!hints.AppId.empty()) setenv("SDL_VIDEO_WAYLAND_WMCLASS", hints.AppId.c_str(), 0);
  if (hints.X11ForceEgl) SDL_SetHint(SDL_HINT_VIDEO_X11_FORCE_EGL, *hints.X11ForceEgl ? "1" : "0");
}

std::unique_ptr<TVideoWindow> TVideoWindow::Create(const char* title, int width, int height, int minWidth,
                                                   int minHeight, bool framed, std::string& error) {
  HWND w = D3DCreateDeviceWindow(title, width, height,
                                 framed ? uint32_t(SDL_WINDOW_RESIZABLE) : uint32_t(SDL_WINDOW_BORDERLESS));
  if (!w) {
    error = SDL_GetError();
    return nullptr;
  }
  SDL_SetWindowMinimumSize(w, minWidth, minHeight);
  return std::unique_ptr<TVideoWindow>(new TVideoWindow(w));
}

TVideoWindow::~TVideoWindow() {
  D3DWindowClosed(Window);
  SDL_DestroyWindow(Window);
}

bool TVideoWindow::SetIcons(const std::vector<TWindowIconImage>& icons) { return D3DSetWindowIcons(Window, icons); }

void TVideoWindow::Show() { SDL_ShowWindow(Window); }
void TVideoWindow::Hide() { SDL_HideWindow(Window); }
void TVideoWindow::Minimize() { SDL_MinimizeWindow(Window); }
void TVideoWindow::Maximize() { SDL_MaximizeWindow(Window); }
void TVideoWindow::Restore() { SDL_RestoreWindow(Window); }
void TVideoWindow::SetTopMost(bool topMost) { SDL_SetWindowAlwaysOnTop(Window, topMost ? SDL_TRUE : SDL_FALSE); }

void TVideoWindow::SetFramed(bool framed) {
  SDL_SetWindowBordered(Window, framed ? SDL_TRUE : SDL_FALSE);
  SDL_SetWindowResizable(Window, framed ? SDL_TRUE : SDL_FALSE);
}

bool TVideoWindow::IsMinimized() const { return (SDL_GetWindowFlags(Window) & SDL_WINDOW_MINIMIZED) != 0; }
bool TVideoWindow::IsMaximized() const { return (SDL_GetWindowFlags(Window) & SDL_WINDOW_MAXIMIZED) != 0; }
void TVideoWindow::GetSize(int& width, int& height) const { SDL_GetWindowSize(Window, &width, &height); }

bool TVideoWindow::NextEvent(TWindowEvent& out) {
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if (e.type == SDL_QUIT) {
      out = TWindowEvent{TWindowEventKind::Quit};
      return true;
    }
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
    D3DHandleWindowEvent(e);
    TWindowEventKind kind;
    switch (e.window.event) {
      case SDL_WINDOWEVENT_SIZE_CHANGED: {
        out = TWindowEvent{TWindowEventKind::Resized, e.window.data1, e.window.data2};
        const uint32_t flags = SDL_GetWindowFlags(Window);
        out.OwnSize = !(flags & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_MAXIMIZED |
                                 SDL_WINDOW_MINIMIZED));
        return true;
      }
      case SDL_WINDOWEVENT_FOCUS_GAINED: kind = TWindowEventKind::FocusGained; break;
      case SDL_WINDOWEVENT_FOCUS_LOST: kind = TWindowEventKind::FocusLost; break;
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

void TVideoWindow::WaitEvent(int milliseconds) { SDL_WaitEventTimeout(nullptr, milliseconds); }
