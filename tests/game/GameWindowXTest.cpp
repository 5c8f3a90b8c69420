// The game window on a real X server, driven by real key presses (the XTEST extension, through
// xdotool): what SDL's pushed events cannot show, because they leave its keyboard state as it
// is: a held Enter after Alt+Enter, and a held F11's auto-repeat. With a window manager
// (openbox) where one is installed: F11 round trips keep the window's place and its maximised
// state. Starts an Xvfb of its own; skipped without one or without xdotool.
#include <SDL.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/tools.h"
#include "game/GameLogic.h"
#include "game/GameWindow.h"
#include "game/GameWindowSetup.h"
#include "game/SaveQueue.h"
#include "support/TestSupport.h"
#include "support/Xvfb.h"

#include <SDL_syswm.h>  // last: the X11 headers' macros (None, Bool, Status) reach no other header

extern char** environ;

namespace {

constexpr int kScreenW = 1280, kScreenH = 1024;

// Runs a program to its end; its exit status (-1 when it could not start).
int RunProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class GameWindowX : public ::testing::Test, public TGameWindowSetup {
protected:
  void SetUp() override {
    // SDL picks its video driver once per process; ctest runs every test in one of its own.
    if (SDL_WasInit(SDL_INIT_VIDEO)) GTEST_SKIP() << "SDL video already started in this process";
    if (!xvfb::Installed() || !xvfb::OnPath("xdotool")) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    ASSERT_TRUE(Server.Start(kScreenW, kScreenH)) << "Xvfb did not start";
    Env.Use(Server.Name);
    Started = true;
    TGameWindowSetup::SetUp();
  }
  void TearDown() override {
    Window.reset();
    WaitForSaves();
    if (Started) TGameWindowSetup::TearDown();
    if (WindowManager > 0) {
      kill(WindowManager, SIGTERM);
      waitpid(WindowManager, nullptr, 0);
    }
  }
  // openbox on the server; false where it is not installed.
  bool StartWindowManager() {
    if (!xvfb::OnPath("openbox")) return false;
    const char* argv[] = {"openbox", nullptr};
    if (posix_spawnp(&WindowManager, "openbox", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return false;
    // It owns the WM_S0 selection once it manages the screen.
    return xvfb::Eventually([] { return RunProgram({"sh", "-c", "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q window"}) == 0; });
  }
  // A started game window on the server, with the keyboard focus.
  TfrmGame& Start(bool windowed = true) {
    GameEnvironment.DisplayMode = windowed ? dmWindow : dmFullscreen32;
    TzrD3DMode mode;
    GetSelectedDisplayMode(D3D.get(), mode);
    Window = TfrmGame::CreateGame(nullptr, 0, windowed, FindSelectedDevice(D3D.get()), mode, 0);
    Window->Clock = [this] { return Now; };
    Window->Video->Show();
    Window->StartGame();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    EXPECT_TRUE(SDL_GetWindowWMInfo(Window->Window, &info));
    XWindow = std::to_string(info.info.x11.window);
    EXPECT_TRUE(xvfb::Eventually([&] {
      Pass();
      return RunProgram({"xdotool", "windowfocus", XWindow}) == 0 && Window->Focus.Focused();
    }));
    return *Window;
  }
  void Pass() {
    Now += 20;
    bool done = false;
    Window->Idle(done);
  }
  int Xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return RunProgram(args);
  }
  // The client area's place on the screen and size, from X.
  std::string Geometry() {
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(Window->Window, &x, &y);
    SDL_GetWindowSize(Window->Window, &w, &h);
    return std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" + std::to_string(h);
  }
  // Passes until the device is windowed or not and the window manager is done with it.
  bool PassUntilWindowed(bool windowed) {
    return xvfb::Eventually([&] {
      Pass();
      return Window->Device->IsWindowed() == windowed &&
             bool(SDL_GetWindowFlags(Window->Window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != windowed;
    });
  }

  xvfb::TServer Server;
  xvfb::TX11Env Env;
  bool Started = false;
  pid_t WindowManager = 0;
  std::unique_ptr<TfrmGame> Window;
  std::string XWindow;
  uint32_t Now = 1000;
};

int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A held F11 repeats on the server; only its first press switches.
TEST_F(GameWindowX, AHeldF11SwitchesOnce) {
  TfrmGame& w = Start();
  ASSERT_TRUE(w.Device->IsWindowed());
  static std::atomic<int> repeats{0};
  repeats = 0;
  auto watch = [](void*, SDL_Event* e) {
    if (e->type == SDL_KEYDOWN && e->key.keysym.scancode == SDL_SCANCODE_F11 && e->key.repeat) ++repeats;
    return 0;
  };
  SDL_AddEventWatch(watch, nullptr);
  ASSERT_EQ(Xdotool({"keydown", "F11"}), 0);
  // Held until the window has seen it repeat (the server's auto-repeat) a few times.
  const bool repeated = xvfb::Eventually([&] {
    Pass();
    return repeats >= 3;
  });
  ASSERT_EQ(Xdotool({"keyup", "F11"}), 0);
  SDL_DelEventWatch(watch, nullptr);
  ASSERT_TRUE(repeated) << "the server did not repeat the key";
  EXPECT_TRUE(PassUntilWindowed(false));
  for (int i = 0; i < 10; ++i) Pass();
  EXPECT_FALSE(w.Device->IsWindowed());
  EXPECT_EQ(CountOf(GetLogText(), "Switching display mode"), 1) << repeats << " repeats";
}

// Alt+Enter switches the display mode; the Enter it holds never reaches the game's keys while it
// stays down, nor after Alt goes up. Enter alone is the game's.
TEST_F(GameWindowX, TheEnterOfAltEnterNeverReachesTheGame) {
  TfrmGame& w = Start();
  auto enterSeen = [&](int passes) {
    bool seen = false;
    for (int i = 0; i < passes; ++i) {
      Pass();
      seen = seen || w.Logic->KeyDown(DIK_RETURN);
    }
    return seen;
  };
  ASSERT_EQ(Xdotool({"keydown", "alt", "keydown", "Return"}), 0);
  EXPECT_TRUE(PassUntilWindowed(false));
  EXPECT_FALSE(enterSeen(10)) << "Enter held with Alt";
  ASSERT_EQ(Xdotool({"keyup", "alt"}), 0);
  EXPECT_FALSE(enterSeen(10)) << "Enter still held, Alt up";
  ASSERT_EQ(Xdotool({"keyup", "Return"}), 0);
  EXPECT_FALSE(enterSeen(5));
  // The server's keys do reach the game: Enter alone.
  ASSERT_EQ(Xdotool({"keydown", "Return"}), 0);
  EXPECT_TRUE(xvfb::Eventually([&] { return enterSeen(1); }));
  ASSERT_EQ(Xdotool({"keyup", "Return"}), 0);
  EXPECT_FALSE(w.Device->IsWindowed());
}

// With a window manager: eight F11 round trips leave the framed window where it was, and a
// maximised window comes back maximised, its own size still the one stored.
TEST_F(GameWindowX, RoundTripsKeepThePlaceAndTheMaximisedState) {
  if (!StartWindowManager()) GTEST_SKIP() << "openbox is not installed";
  TfrmGame& w = Start();
  // Placed by the window manager, framed.
  std::string before;
  ASSERT_TRUE(xvfb::Eventually([&] {
    Pass();
    int top = 0;
    before = Geometry();
    return SDL_GetWindowBordersSize(w.Window, &top, nullptr, nullptr, nullptr) == 0 && top > 0;
  }));
  for (int i = 0; i < 3; ++i) Pass();
  before = Geometry();
  for (int trip = 1; trip <= 8; ++trip) {
    ASSERT_EQ(Xdotool({"key", "F11"}), 0);
    ASSERT_TRUE(PassUntilWindowed(false)) << "trip " << trip;
    ASSERT_EQ(Xdotool({"key", "F11"}), 0);
    ASSERT_TRUE(PassUntilWindowed(true)) << "trip " << trip;
    EXPECT_TRUE(xvfb::Eventually([&] {
      Pass();
      return Geometry() == before;
    })) << "trip " << trip << ": " << Geometry() << ", was " << before;
  }

  SDL_MaximizeWindow(w.Window);  // as the title bar's button asks the window manager
  ASSERT_TRUE(xvfb::Eventually([&] {
    Pass();
    return w.Video->IsMaximized();
  }));
  for (const char* key : {"F11", "alt+Return"}) {
    ASSERT_EQ(Xdotool({"key", key}), 0);
    ASSERT_TRUE(PassUntilWindowed(false)) << key;
    ASSERT_EQ(Xdotool({"key", key}), 0);
    ASSERT_TRUE(PassUntilWindowed(true)) << key;
    EXPECT_TRUE(xvfb::Eventually([&] {
      Pass();
      return w.Video->IsMaximized();
    })) << key << ": " << Geometry();
  }
  w.OnIdle = [&w] { w.Close(); };
  EXPECT_EQ(w.ShowModal(), "");
  Window.reset();
  WaitForSaves();
  EXPECT_EQ(ReadAll(Dir + kWindowPlacementFileName), "800 600 1\n");
}

}  // namespace
