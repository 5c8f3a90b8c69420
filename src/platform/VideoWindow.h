#pragma once
// The game's desktop window and SDL's start-up settings, as a port's video layer offers them:
// make the window, switch its frame for full screen, show it, and hand out the next event in
// the game's own terms.
//
// Which room holds what:
// - src/platform is the only code that touches SDL: this window (its size and place held to the
//   screen, its event pump), the 3D device that presents into it and switches it to full screen
//   (D3D8GL), the keyboard (DInput), the controllers, the sound output, and SDL's hints.
// - src/game (TfrmGame) decides what the events mean for the game: focus and minimising, F11
//   and Alt+Enter, the size stored between games, the game logic and its input word.
// - src/shell and src/app (the menu) only call SetPlatformHints at start.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/D3D8GL.h"
#include "platform/WinTypes.h"

class TGameControllers;

// SDL's settings, read when its subsystems start. Each field set is applied; unset ones are left
// as they are, so callers that learn something later (the menu's GL choice) call again.
struct TPlatformHints {
  // The program's own SIGINT and SIGTERM handlers stay: SDL would turn them into quit events
  // that only the game window reads.
  bool KeepSignalHandlers = false;
  // The desktop entry the game window belongs to: the X11 class and the Wayland app id (an
  // environment variable the user set wins).
  std::string WindowClass, AppId;
  // GL through EGL on X11, as the menu's toolkit made its contexts.
  std::optional<bool> X11ForceEgl;
};
void SetPlatformHints(const TPlatformHints& hints);

// What happened to the window, for its owner.
enum class TWindowEventKind {
  Quit,            // the program is asked to end
  Close,           // the close button
  DisplayModeKey,  // F11 or Alt+Enter went down in the window
  Resized,         // Width x Height: the client area's new size
  FocusGained,
  FocusLost,
  Minimized,
  Restored,
  Maximized,
  Shown,
  Exposed,
};
struct TWindowEvent {
  TWindowEventKind Kind = TWindowEventKind::Exposed;
  int Width = 0, Height = 0;
  bool Repeat = false;  // a key's auto-repeat, not a new press
  bool ToOwnWindow = false;  // FocusLost: to another window of the program (the menu)
  // Resized: the size is the desktop window's own (neither full screen, maximised nor minimised).
  bool OwnSize = false;
};

class TVideoWindow {
public:
  // A GL window the device can present to, hidden until Show. `framed`: a resizable desktop
  // window with the client area width x height, centred on the usable area of the screen, at
  // least minWidth x minHeight, maximised when asked; otherwise borderless (the device covers the
  // display with it), and that desktop window comes when the device leaves full screen. A size
  // larger than the usable area opens maximised, its own size the largest that fits. nullptr and
  // `error` when SDL cannot make it.
  static std::unique_ptr<TVideoWindow> Create(const char* title, int width, int height, int minWidth,
                                              int minHeight, bool framed, bool maximized, std::string& error);
  ~TVideoWindow();
  TVideoWindow(const TVideoWindow&) = delete;
  TVideoWindow& operator=(const TVideoWindow&) = delete;

  // What the device and the sound output are made on.
  HWND Handle() const { return Window; }

  // The icons the desktop shows for the window, every size given (D3DSetWindowIcons).
  bool SetIcons(const std::vector<TWindowIconImage>& icons);
  void Show();
  void Hide();
  void Minimize();
  void Restore();
  void SetTopMost(bool topMost);
  bool IsMinimized() const;
  bool IsMaximized() const;
  void GetSize(int& width, int& height) const;

  // Controller events taken from the queue go to `controllers` (nullptr: none).
  void SetControllers(TGameControllers* controllers) { Controllers = controllers; }
  // Pumps the queue; false when nothing for the owner is left in it.
  bool NextEvent(TWindowEvent& event);
  // Sleeps until an event comes or `milliseconds` pass.
  void WaitEvent(int milliseconds);

private:
  explicit TVideoWindow(HWND window) : Window(window) {}
  bool FocusIsOurs() const;
  HWND Window;
  TGameControllers* Controllers = nullptr;
};
