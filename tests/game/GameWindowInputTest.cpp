// The game window's own keys and game controllers, headless: F11 and Alt+Enter switch the
// display mode and store it, controllers (SDL's virtual ones) press the keys the game reads,
// and the desktop window's size is kept between games.
#include <SDL.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

#include "base/Streams.h"
#include "base/SysUtils.h"
#include "engine/tools.h"
#include "game/GameLogic.h"
#include "game/GameWindow.h"
#include "game/GameWindowSetup.h"
#include "game/KTGlobal.h"
#include "game/KTInput.h"
#include "game/Options.h"
#include "game/OptionsDialog.h"
#include "game/ReplayPack.h"
#include "game/SaveQueue.h"
#include "platform/GameControllers.h"
#include "support/TestSupport.h"

namespace {

// A controller plugged in through SDL's virtual joystick driver.
class TVirtualPad {
public:
  TVirtualPad() {
    const int index =
        SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX, SDL_CONTROLLER_BUTTON_MAX, 0);
    if (index >= 0) Joystick = SDL_JoystickOpen(index);
  }
  ~TVirtualPad() { Unplug(); }
  TVirtualPad(const TVirtualPad&) = delete;
  TVirtualPad& operator=(const TVirtualPad&) = delete;
  bool Ok() const { return Joystick != nullptr; }
  void Button(int button, bool down) { SDL_JoystickSetVirtualButton(Joystick, button, down ? 1 : 0); }
  // Pressed and released again before the game's next read; SDL sees the press in between.
  void Tap(int button) {
    Button(button, true);
    SDL_PumpEvents();
    Button(button, false);
  }
  void Axis(int axis, int value) { SDL_JoystickSetVirtualAxis(Joystick, axis, Sint16(value)); }
  void Unplug() {
    if (!Joystick) return;
    const SDL_JoystickID id = SDL_JoystickInstanceID(Joystick);
    SDL_JoystickClose(Joystick);
    Joystick = nullptr;
    for (int i = 0, n = SDL_NumJoysticks(); i < n; ++i)
      if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
  }

private:
  SDL_Joystick* Joystick = nullptr;
};

void PushKey(SDL_Window* window, SDL_Scancode key, uint16_t mod) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.windowID = SDL_GetWindowID(window);
  e.key.state = SDL_PRESSED;
  e.key.keysym.scancode = key;
  e.key.keysym.sym = SDL_GetKeyFromScancode(key);
  e.key.keysym.mod = mod;
  SDL_PushEvent(&e);
  e.type = SDL_KEYUP;
  e.key.state = SDL_RELEASED;
  SDL_PushEvent(&e);
}

class GameWindowInput : public ::testing::Test, protected TGameWindowSetup {
protected:
  void SetUp() override {
    // The joystick layer the virtual pads plug into; the program's controllers open it again.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    TGameWindowSetup::SetUp();
  }
  void TearDown() override {
    Window.reset();
    WaitForSaves();
    TGameWindowSetup::TearDown();
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  }
  // A started game window that reads the keyboard device (no key hook): the SDL keyboard and
  // the controllers, as in the program.
  TfrmGame& Start() {
    TzrD3DMode mode;
    GetSelectedDisplayMode(D3D.get(), mode);
    Window = TfrmGame::CreateGame(nullptr, 0, IsWindowed(), FindSelectedDevice(D3D.get()), mode, 0);
    Window->Clock = [this] { return Now; };
    SDL_ShowWindow(Window->Window);
    Window->StartGame();
    return *Window;
  }
  // One idle pass, one 20 ms step (StepMs).
  void Pass() {
    Now += StepMs;
    bool done = false;
    Window->Idle(done);
  }
  // Passes until `until` holds; false when it does not within a wide bound.
  template <class F>
  bool PassUntil(F until, int limit = 20000) {
    for (int i = 0; i < limit; ++i) {
      if (until()) return true;
      Pass();
    }
    return until();
  }
  // The window manager gives the focus to the game window or takes it away; the game sees it
  // in its next pass.
  void SetFocus(bool focused) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = SDL_GetWindowID(Window->Window);
    e.window.event = focused ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST;
    SDL_PushEvent(&e);
  }
  TGameLogic& Game() { return *Window->Logic; }
  uint32_t LastWord() {
    const auto& words = Game().ReplayInput.Words;
    return words.empty() ? 0 : words.back() & ~kInputCountMask;
  }
  int32_t RecordedSteps() {
    int32_t n = 0;
    for (uint32_t w : Game().ReplayInput.Words) n += int32_t(w & kInputCountMask);
    return n;
  }
  // From the loading screen into a running level, by the controller's A (Space).
  void PlayWith(TVirtualPad& pad) {
    ASSERT_TRUE(PassUntil([&] { return Game().LoadProgress == 100; }));
    for (int i = 0; i < 4000 && !(Game().GameState == gsPlaying && Game().IsRunning()); ++i) {
      pad.Button(SDL_CONTROLLER_BUTTON_A, i % 2 == 0);
      Pass();
    }
    pad.Button(SDL_CONTROLLER_BUTTON_A, false);
    Pass();
    ASSERT_EQ(Game().GameState, gsPlaying);
    ASSERT_TRUE(Game().IsRunning());
    ASSERT_FALSE(Game().IsReplaying());
  }

  // A started game with `pad` plugged in, in a running level entered by the pad's A.
  TfrmGame& StartPlaying(TVirtualPad& pad) {
    TfrmGame& w = Start();
    EXPECT_TRUE(pad.Ok()) << SDL_GetError();
    EXPECT_TRUE(PassUntil([&] { return w.Controllers->Count() == 1; }));
    PlayWith(pad);
    return w;
  }

  std::unique_ptr<TfrmGame> Window;
  uint32_t Now = 1000;
  uint32_t StepMs = 20;
};

// Every button and stick direction presses its key: the key reads down through the keyboard
// device and the running level records the input word that key gives; releasing it lets go.
TEST_F(GameWindowInput, ControllerButtonsPressTheKeysOfTheInputWord) {
  TVirtualPad pad;
  StartPlaying(pad);
  if (HasFatalFailure()) return;

  struct TCase {
    const char* Name;
    int Button;  // -1: the axis
    int Axis, Value;
    uint8_t Key;
    uint32_t Word;
  };
  const int far = 32767;
  const TCase cases[] = {
      {"A", SDL_CONTROLLER_BUTTON_A, 0, 0, DIK_SPACE, kInputFire},
      {"X", SDL_CONTROLLER_BUTTON_X, 0, 0, DIK_1, kInputKey1},
      {"Y", SDL_CONTROLLER_BUTTON_Y, 0, 0, DIK_2, kInputKey2},
      {"left shoulder", SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 0, 0, DIK_LSHIFT, kInputShift},
      {"right shoulder", SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 0, 0, DIK_LSHIFT, kInputShift},
      {"d-pad up", SDL_CONTROLLER_BUTTON_DPAD_UP, 0, 0, DIK_UP, kInputUp},
      {"d-pad down", SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0, 0, DIK_DOWN, kInputDown},
      {"d-pad left", SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0, 0, DIK_LEFT, kInputLeft},
      {"d-pad right", SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 0, 0, DIK_RIGHT, kInputRight},
      {"right stick", -1, SDL_CONTROLLER_AXIS_RIGHTX, far, 0, 0},
      {"B", SDL_CONTROLLER_BUTTON_B, 0, 0, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const int32_t before = RecordedSteps();
    if (c.Button >= 0) pad.Button(c.Button, true);
    else pad.Axis(c.Axis, c.Value);
    Pass();
    Pass();
    EXPECT_EQ(RecordedSteps(), before + 2);
    EXPECT_EQ(LastWord(), c.Word);
    if (c.Key) {
      EXPECT_TRUE(Game().KeyDown(c.Key));
    }
    if (c.Button >= 0) pad.Button(c.Button, false);
    else pad.Axis(c.Axis, 0);
    Pass();
    EXPECT_EQ(LastWord(), 0u);
    if (c.Key) {
      EXPECT_FALSE(Game().KeyDown(c.Key));
    }
  }

  // Back is Esc; Start is P while a level runs (pause, and again to go on) ...
  pad.Button(SDL_CONTROLLER_BUTTON_START, true);
  Pass();
  EXPECT_TRUE(Game().KeyDown(DIK_P));
  EXPECT_TRUE(Game().PauseRequested);
  pad.Button(SDL_CONTROLLER_BUTTON_START, false);
  Pass();
  pad.Button(SDL_CONTROLLER_BUTTON_START, true);
  Pass();
  EXPECT_FALSE(Game().PauseRequested);
  pad.Button(SDL_CONTROLLER_BUTTON_START, false);
  Pass();
  pad.Button(SDL_CONTROLLER_BUTTON_BACK, true);
  Pass();
  EXPECT_TRUE(Game().KeyDown(DIK_ESCAPE));
  EXPECT_EQ(Game().GameState, gsTitle);
  pad.Button(SDL_CONTROLLER_BUTTON_BACK, false);
  Pass();
  // ... and Space on the title, held as Space while the level it started begins.
  ASSERT_TRUE(PassUntil([&] { return Game().TitleAction == 0; }));
  pad.Button(SDL_CONTROLLER_BUTTON_START, true);
  Pass();
  EXPECT_TRUE(Game().KeyDown(DIK_SPACE));
  EXPECT_FALSE(Game().KeyDown(DIK_P));
  ASSERT_TRUE(PassUntil([&] { return Game().GameState == gsPlaying; }));
  Pass();
  EXPECT_TRUE(Game().KeyDown(DIK_SPACE));
  EXPECT_FALSE(Game().KeyDown(DIK_P));
  EXPECT_FALSE(Game().PauseRequested);
}

// The left stick presses an arrow only past a third of its range (10922 of 32767), the same in
// all four directions and on both axes at once (the diagonals).
TEST_F(GameWindowInput, TheLeftStickPressesArrowsOnlyPastItsDeadZone) {
  TVirtualPad pad;
  StartPlaying(pad);
  if (HasFatalFailure()) return;

  const int edge = 10922;  // still inside
  struct TCase {
    int X, Y;
    uint32_t Word;
  };
  const TCase cases[] = {
      {-32768, 0, kInputLeft}, {-edge - 1, 0, kInputLeft}, {-edge, 0, 0}, {-4000, 0, 0}, {-1, 0, 0},
      {1, 0, 0}, {4000, 0, 0}, {edge, 0, 0}, {edge + 1, 0, kInputRight}, {32767, 0, kInputRight},
      {0, -32768, kInputUp}, {0, -edge - 1, kInputUp}, {0, -edge, 0}, {0, -4000, 0},
      {0, 4000, 0}, {0, edge, 0}, {0, edge + 1, kInputDown}, {0, 32767, kInputDown},
      {-edge - 1, -edge - 1, kInputLeft | kInputUp}, {edge + 1, edge + 1, kInputRight | kInputDown},
      {-32768, 32767, kInputLeft | kInputDown}, {32767, -32768, kInputRight | kInputUp},
      {-edge, edge, 0}, {edge, -edge, 0}, {edge + 1, -edge, kInputRight}, {-edge, edge + 1, kInputDown},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "stick at " << c.X << "," << c.Y);
    pad.Axis(SDL_CONTROLLER_AXIS_LEFTX, c.X);
    pad.Axis(SDL_CONTROLLER_AXIS_LEFTY, c.Y);
    Pass();
    EXPECT_EQ(LastWord(), c.Word);
    EXPECT_EQ(Game().KeyDown(DIK_LEFT), bool(c.Word & kInputLeft));
    EXPECT_EQ(Game().KeyDown(DIK_RIGHT), bool(c.Word & kInputRight));
    EXPECT_EQ(Game().KeyDown(DIK_UP), bool(c.Word & kInputUp));
    EXPECT_EQ(Game().KeyDown(DIK_DOWN), bool(c.Word & kInputDown));
    pad.Axis(SDL_CONTROLLER_AXIS_LEFTX, 0);
    pad.Axis(SDL_CONTROLLER_AXIS_LEFTY, 0);
    Pass();
    EXPECT_EQ(LastWord(), 0u);
  }
}

// A button pressed and released between two reads of the keyboard (two frames) still counts:
// the step of the next read records its key, once; Start's tap pauses and continues the level.
TEST_F(GameWindowInput, AButtonTappedBetweenTwoReadsCountsOnce) {
  TVirtualPad pad;
  StartPlaying(pad);
  if (HasFatalFailure()) return;

  struct TCase {
    int Button;
    uint32_t Word;
  };
  for (const TCase& c : {TCase{SDL_CONTROLLER_BUTTON_A, kInputFire}, TCase{SDL_CONTROLLER_BUTTON_DPAD_LEFT, kInputLeft},
                         TCase{SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, kInputShift}}) {
    SCOPED_TRACE(c.Button);
    const int32_t before = RecordedSteps();
    pad.Tap(c.Button);
    Pass();
    EXPECT_EQ(RecordedSteps(), before + 1);
    EXPECT_EQ(LastWord(), c.Word);
    Pass();
    EXPECT_EQ(LastWord(), 0u) << "one step only";
  }
  pad.Tap(SDL_CONTROLLER_BUTTON_START);
  Pass();
  EXPECT_TRUE(Game().PauseRequested);
  Pass();  // P read up once between the two
  pad.Tap(SDL_CONTROLLER_BUTTON_START);
  Pass();
  EXPECT_FALSE(Game().PauseRequested);

  // A tap while the window is away belongs to that time: with the focus back the level runs
  // on without it.
  SetFocus(false);
  Pass();
  pad.Tap(SDL_CONTROLLER_BUTTON_A);
  Pass();
  SetFocus(true);
  const size_t away = Game().ReplayInput.Words.size();
  const int32_t before = RecordedSteps();
  Pass();
  Pass();
  EXPECT_GT(RecordedSteps(), before);
  for (size_t i = away; i < Game().ReplayInput.Words.size(); ++i)
    EXPECT_EQ(Game().ReplayInput.Words[i] & ~kInputCountMask, 0u);
}

// On the highscore screen Start presses Enter: the name entry ends with the name as it was
// (Space, A's key, would type a blank into it).
TEST_F(GameWindowInput, StartEndsTheNameEntry) {
  TVirtualPad pad;
  StartPlaying(pad);
  if (HasFatalFailure()) return;
  GameEnvironment.Alias = "Ann";
  Game().Score = 1000000;
  Game().EndGame(false);
  ASSERT_EQ(Game().GameState, gsHighscore);
  const int32_t pos = Game().HighscorePos;
  ASSERT_GE(pos, 0);
  ASSERT_EQ(GameEnvironment.Highscores[pos].Name, "Ann");

  pad.Button(SDL_CONTROLLER_BUTTON_START, true);
  Pass();
  EXPECT_TRUE(Game().KeyDown(DIK_RETURN));
  EXPECT_FALSE(Game().KeyDown(DIK_SPACE));
  EXPECT_EQ(Game().HighscorePhase, 3);
  EXPECT_EQ(GameEnvironment.Highscores[pos].Name, "Ann");
  EXPECT_EQ(GameEnvironment.Alias, "Ann");
  pad.Button(SDL_CONTROLLER_BUTTON_START, false);
  EXPECT_TRUE(PassUntil([&] { return Game().GameState == gsTitle; }));
}

// Unplugging releases the controller's keys; with two controllers a key is down while either
// holds it, and both act at once.
TEST_F(GameWindowInput, UnpluggingReleasesAndTwoControllersAct) {
  TfrmGame& w = Start();
  auto one = std::make_unique<TVirtualPad>();
  auto two = std::make_unique<TVirtualPad>();
  ASSERT_TRUE(one->Ok() && two->Ok()) << SDL_GetError();
  ASSERT_TRUE(PassUntil([&] { return w.Controllers->Count() == 2; }));
  ASSERT_NO_FATAL_FAILURE(PlayWith(*one));

  one->Button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
  two->Button(SDL_CONTROLLER_BUTTON_A, true);
  Pass();
  EXPECT_EQ(LastWord(), kInputRight | kInputFire);
  two->Button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
  one->Button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, false);
  Pass();
  EXPECT_EQ(LastWord(), kInputRight | kInputFire) << "the second controller still holds right";
  one->Button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER, true);
  Pass();
  EXPECT_EQ(LastWord(), kInputRight | kInputFire | kInputShift);

  two->Unplug();
  ASSERT_TRUE(PassUntil([&] { return w.Controllers->Count() == 1; }));
  EXPECT_EQ(LastWord(), kInputShift) << "the unplugged controller's keys are released";
  EXPECT_FALSE(Game().PauseRequested) << "one controller is left";
  one->Button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER, false);
  Pass();
  EXPECT_EQ(LastWord(), 0u);
}

// Unplugging the last controller in a level pauses it as the P key does: no step runs, the
// input word and so the replay stay as they were, and a controller plugged in again leaves it
// paused until its Start (or the keyboard's P). Paused by the player already, it stays paused.
TEST_F(GameWindowInput, UnpluggingTheLastControllerPausesTheLevelUntilStart) {
  TfrmGame& w = Start();
  auto pad = std::make_unique<TVirtualPad>();
  ASSERT_TRUE(pad->Ok()) << SDL_GetError();
  ASSERT_TRUE(PassUntil([&] { return w.Controllers->Count() == 1; }));
  ASSERT_NO_FATAL_FAILURE(PlayWith(*pad));
  auto plugIn = [&] {
    pad = std::make_unique<TVirtualPad>();
    ASSERT_TRUE(pad->Ok()) << SDL_GetError();
    ASSERT_TRUE(PassUntil([&] { return w.Controllers->Count() == 1; }));
  };
  auto unplug = [&] {
    pad.reset();
    ASSERT_TRUE(PassUntil([&] { return w.Controllers->Count() == 0; }));
  };
  // Held still: no step may run and the recorded words may not change.
  auto expectHeld = [&](const char* when) {
    SCOPED_TRACE(when);
    const auto words = Game().ReplayInput.Words;
    for (int i = 0; i < 5; ++i) Pass();
    EXPECT_TRUE(Game().PauseRequested);
    EXPECT_TRUE(Game().IsPaused());
    EXPECT_EQ(Game().ReplayInput.Words, words);
  };
  auto expectRunning = [&](const char* when) {
    SCOPED_TRACE(when);
    const int32_t before = RecordedSteps();
    Pass();
    Pass();
    EXPECT_FALSE(Game().PauseRequested);
    EXPECT_GT(RecordedSteps(), before);
  };

  pad->Button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
  Pass();
  ASSERT_EQ(LastWord(), kInputRight);
  ASSERT_NO_FATAL_FAILURE(unplug());
  EXPECT_TRUE(Game().KeyDown(DIK_P)) << "the pause is the P key's";
  EXPECT_EQ(LastWord(), kInputRight);
  expectHeld("unplugged");

  ASSERT_NO_FATAL_FAILURE(plugIn());
  pad->Button(SDL_CONTROLLER_BUTTON_A, true);
  expectHeld("plugged in again");
  pad->Button(SDL_CONTROLLER_BUTTON_A, false);
  pad->Tap(SDL_CONTROLLER_BUTTON_START);
  expectRunning("after Start");

  // Paused by Start first: the departure does not undo the player's pause.
  pad->Tap(SDL_CONTROLLER_BUTTON_START);
  Pass();
  ASSERT_TRUE(Game().PauseRequested);
  Pass();  // P read up again
  ASSERT_NO_FATAL_FAILURE(unplug());
  expectHeld("paused, then unplugged");
  // The keyboard's P goes on as well: the same pause.
  PushKey(w.Window, SDL_SCANCODE_P, 0);
  expectRunning("after the keyboard's P");

  // Unplugged with Start still held from going on: the pause waits for a read with P up.
  ASSERT_NO_FATAL_FAILURE(plugIn());
  pad->Tap(SDL_CONTROLLER_BUTTON_START);
  Pass();
  ASSERT_TRUE(Game().PauseRequested);
  Pass();
  pad->Button(SDL_CONTROLLER_BUTTON_START, true);
  Pass();
  ASSERT_FALSE(Game().PauseRequested);
  ASSERT_NO_FATAL_FAILURE(unplug());
  expectHeld("unplugged with Start held");
  PushKey(w.Window, SDL_SCANCODE_P, 0);
  expectRunning("after the keyboard's P");

  // Unplugged while the window is away: the level is still held when the focus is back.
  ASSERT_NO_FATAL_FAILURE(plugIn());
  SetFocus(false);
  Pass();
  ASSERT_NO_FATAL_FAILURE(unplug());
  SetFocus(true);
  expectHeld("unplugged while the window was away");
  ASSERT_NO_FATAL_FAILURE(plugIn());
  pad->Tap(SDL_CONTROLLER_BUTTON_START);
  expectRunning("after Start");

  // Away from a level a departure pauses nothing, not even the level started afterwards.
  pad->Tap(SDL_CONTROLLER_BUTTON_BACK);
  ASSERT_TRUE(PassUntil([&] { return Game().GameState == gsTitle && Game().TitleAction == 0; }));
  ASSERT_NO_FATAL_FAILURE(unplug());
  ASSERT_NO_FATAL_FAILURE(plugIn());
  ASSERT_NO_FATAL_FAILURE(PlayWith(*pad));
  expectRunning("a level started after a departure on the title");

  // Nor does it hold the demo: nobody plays it.
  pad->Tap(SDL_CONTROLLER_BUTTON_BACK);
  ASSERT_TRUE(PassUntil([&] { return Game().GameState == gsTitle && Game().TitleAction == 0; }));
  PushKey(w.Window, SDL_SCANCODE_D, 0);
  ASSERT_TRUE(PassUntil([&] { return Game().GameState == gsPlaying && Game().IsReplaying() && Game().IsRunning(); }));
  ASSERT_NO_FATAL_FAILURE(unplug());
  const int32_t time = Game().GameTime;
  for (int i = 0; i < 5; ++i) Pass();
  EXPECT_FALSE(Game().PauseRequested);
  EXPECT_GT(Game().GameTime, time);
}


// F11 and Alt+Enter switch between the desktop window and full screen through the device's
// reset; the choice is saved as the options dialog saves it; the running level's input word
// never sees the keys, and screenshots stay 800 x 600.
TEST_F(GameWindowInput, TheDisplayModeKeysSwitchAndStoreTheModeButNeverReachTheInputWord) {
  TVirtualPad pad;
  TfrmGame& w = StartPlaying(pad);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(w.Device->IsWindowed());
  pad.Button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
  Pass();

  struct TCase {
    const char* Name;
    SDL_Scancode Key;
    uint16_t Mod;
    bool Windowed;
  };
  const TCase cases[] = {
      {"F11", SDL_SCANCODE_F11, 0, false},
      {"F11 again", SDL_SCANCODE_F11, 0, true},
      {"Alt+Enter", SDL_SCANCODE_RETURN, KMOD_LALT, false},
      {"AltGr+keypad Enter", SDL_SCANCODE_KP_ENTER, KMOD_RALT, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const int32_t before = RecordedSteps();
    PushKey(w.Window, c.Key, c.Mod);
    Pass();
    EXPECT_EQ(w.Device->IsWindowed(), c.Windowed);
    EXPECT_EQ(w.Windowed, c.Windowed);
    EXPECT_EQ(bool(SDL_GetWindowFlags(w.Window) & SDL_WINDOW_FULLSCREEN_DESKTOP), !c.Windowed);
    EXPECT_EQ(GameEnvironment.DisplayMode, c.Windowed ? dmWindow : dmFullscreen32);
    EXPECT_FALSE(Game().KeyDown(DIK_RETURN));
    EXPECT_FALSE(Game().KeyDown(DIK_NUMPADENTER));
    Pass();
    EXPECT_EQ(RecordedSteps(), before + 2) << "the level ran on";
    EXPECT_EQ(LastWord(), kInputDown);
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(w.Snapshot(rgb));
    EXPECT_EQ(rgb.size(), 800u * 600u * 3u);
  }
  // Enter alone and F11 with a modifier are no display-mode keys; Enter, Alt and F11 are in no
  // bit of the input word.
  PushKey(w.Window, SDL_SCANCODE_RETURN, 0);
  PushKey(w.Window, SDL_SCANCODE_LALT, 0);
  PushKey(w.Window, SDL_SCANCODE_F11, KMOD_LCTRL);
  Pass();
  EXPECT_TRUE(w.Device->IsWindowed());
  EXPECT_TRUE(Game().KeyDown(DIK_RETURN));
  EXPECT_TRUE(Game().KeyDown(DIK_LMENU));
  EXPECT_TRUE(Game().KeyDown(DIK_F11));
  EXPECT_EQ(LastWord(), kInputDown);
  EXPECT_NE(GetLogText().find("Switching display mode: Windowed=0"), std::string::npos);

  // Saved as the options dialog saves it: the next start reads full screen.
  PushKey(w.Window, SDL_SCANCODE_F11, 0);
  Pass();
  ASSERT_FALSE(w.Device->IsWindowed());
  WaitForSaves();
  GameEnvironment.DisplayMode = dmNone;
  LoadSettings();
  EXPECT_EQ(GameEnvironment.DisplayMode, dmFullscreen32);
  EXPECT_FALSE(IsWindowed());
}

TEST(WindowPlacement, ReadsWhatItWritesAndNothingElse) {
  UserDataDir = TestDir();
  const TWindowPlacement fallback;
  for (const TWindowPlacement& p : {TWindowPlacement{1280, 960, false}, TWindowPlacement{320, 240, true},
                                    TWindowPlacement{16384, 16384, false}}) {
    TWindowPlacement q;
    ASSERT_TRUE(ParseWindowPlacement(FormatWindowPlacement(p), q));
    EXPECT_EQ(q.Width, p.Width);
    EXPECT_EQ(q.Height, p.Height);
    EXPECT_EQ(q.Maximized, p.Maximized);
    SaveWindowPlacement(p);
    WaitForSaves();
    EXPECT_EQ(LoadWindowPlacement().Width, p.Width);
  }
  for (const char* bad : {"", "800 600", "800 600 2", "319 600 0", "800 239 0", "16385 600 0", "-800 600 0",
                          "800 600 0 junk", "800x600 0", "99999999999 600 0"}) {
    TWindowPlacement q;
    EXPECT_FALSE(ParseWindowPlacement(bad, q)) << bad;
    WriteAll(UserDataDir + kWindowPlacementFileName, bad);
    EXPECT_EQ(LoadWindowPlacement().Width, fallback.Width) << bad;
  }
}

// The desktop window's size (not a maximised or full-screen one) is kept for the next game.
TEST_F(GameWindowInput, TheDesktopWindowKeepsItsSizeForTheNextGame) {
  {
    TfrmGame& w = Start();
    EXPECT_TRUE(SDL_GetWindowFlags(w.Window) & SDL_WINDOW_RESIZABLE);
    SDL_SetWindowSize(w.Window, 900, 640);
    Pass();
    PushKey(w.Window, SDL_SCANCODE_F11, 0);  // the full screen's size is not the window's
    Pass();
    ASSERT_FALSE(w.Device->IsWindowed());
    w.HandleEvent(TWindowEvent{TWindowEventKind::Resized, 1920, 1080});
    w.OnIdle = [&w] { w.Close(); };
    EXPECT_EQ(w.ShowModal(), "");
  }
  Window.reset();
  WaitForSaves();
  EXPECT_EQ(ReadAll(Dir + kWindowPlacementFileName), "900 640 0\n");
  GameEnvironment.DisplayMode = dmWindow;
  TfrmGame& w = Start();
  int width = 0, height = 0;
  SDL_GetWindowSize(w.Window, &width, &height);
  EXPECT_EQ(width, 900);
  EXPECT_EQ(height, 640);
  std::vector<uint8_t> rgb;
  Pass();
  ASSERT_TRUE(w.Snapshot(rgb));
  EXPECT_EQ(rgb.size(), 800u * 600u * 3u) << "screenshots are the back buffer's 800 x 600";
}

// A size saved on a larger screen is held to the usable area of this one, in the desktop window
// and back from full screen, and the next game gets the size that fits.
TEST_F(GameWindowInput, ASavedSizeLargerThanTheScreenIsHeldToIt) {
  for (const char* saved : {"16384 16384 0\n", "3800 2100 0\n", "1200 700 1\n"}) {
    SCOPED_TRACE(saved);
    WriteAll(Dir + kWindowPlacementFileName, saved);
    for (const bool windowed : {true, false}) {
      GameEnvironment.DisplayMode = windowed ? dmWindow : dmFullscreen32;
      TfrmGame& w = Start();
      SDL_Rect usable{};
      ASSERT_EQ(SDL_GetDisplayUsableBounds(0, &usable), 0);
      auto within = [&] {
        int x = 0, y = 0, width = 0, height = 0;
        SDL_GetWindowPosition(w.Window, &x, &y);
        SDL_GetWindowSize(w.Window, &width, &height);
        return x >= usable.x && y >= usable.y && x + width <= usable.x + usable.w && y + height <= usable.y + usable.h;
      };
      EXPECT_TRUE(within()) << (windowed ? "windowed" : "full screen");
      for (int i = 0; i < 2; ++i) {
        PushKey(w.Window, SDL_SCANCODE_F11, 0);
        Pass();
        EXPECT_TRUE(within()) << "after F11 " << i + 1;
      }
      w.OnIdle = [&w] { w.Close(); };
      EXPECT_EQ(w.ShowModal(), "");
      Window.reset();
      WaitForSaves();
      TWindowPlacement p;
      ASSERT_TRUE(ParseWindowPlacement(ReadAll(Dir + kWindowPlacementFileName), p));
      EXPECT_LE(p.Width, usable.w);
      EXPECT_LE(p.Height, usable.h);
    }
  }
}

// A level played with a controller, its buttons and stick driven by the input words of the
// winning replay of level 1: the game records exactly those words, ends the level won with the
// replay's time, and its own replay plays back to the same end.
TEST_F(GameWindowInput, AControllerPlaysLevelOneAsTheWinningReplayDoes) {
  TReplayPack pack(std::string(KT_FIXTURES) + "/replays/wins.gmp");
  TMemoryStream rec;
  pack.GetLevelReplay(rec, 1);
  TReplayLevelRecord replay;
  replay.ReadFromStream(rec);
  ASSERT_EQ(replay.LevelNumber, 1);
  std::vector<uint32_t> words;
  for (uint32_t w : replay.Input.Words)
    for (uint32_t i = 0; i < (w & kInputCountMask); ++i) words.push_back(w & ~kInputCountMask);
  ASSERT_GT(words.size(), 100u);

  TfrmGame& w = Start();
  auto pad = std::make_unique<TVirtualPad>();
  ASSERT_TRUE(pad->Ok()) << SDL_GetError();
  ASSERT_TRUE(PassUntil([&] { return w.Controllers->Count() == 1; }));
  Game().NewSeed = [&] { return uint32_t(replay.RandomSeed); };
  ASSERT_NO_FATAL_FAILURE(PassUntil([&] { return Game().LoadProgress == 100; }));
  // Into the level by Start (Space on the title).
  for (int i = 0; i < 4000 && Game().GameState != gsPlaying; ++i) {
    pad->Button(SDL_CONTROLLER_BUTTON_START, i % 2 == 0);
    Pass();
  }
  pad->Button(SDL_CONTROLLER_BUTTON_START, false);
  ASSERT_EQ(Game().GameState, gsPlaying);
  ASSERT_EQ(Game().RandomSeed, replay.RandomSeed);
  // Each pass runs one step: the controller shows the word of the step about to be recorded.
  // Right and left on the d-pad, up and down on the stick.
  // Halfway the controller is unplugged and another plugged in: the level waits, paused, for
  // its Start. No time passes meanwhile, so each pass still runs one step.
  bool swapped = false;
  for (int pass = 0; pass < 200000 && Game().GameState == gsPlaying && !Game().LevelEnded; ++pass) {
    const size_t step = size_t(RecordedSteps());
    if (step == words.size() / 2 && !swapped) {
      swapped = true;
      StepMs = 0;
      pad.reset();
      ASSERT_TRUE(PassUntil([&] { return w.Controllers->Count() == 0; }));
      pad = std::make_unique<TVirtualPad>();
      ASSERT_TRUE(PassUntil([&] { return w.Controllers->Count() == 1; }));
      for (int i = 0; i < 5; ++i) Pass();
      ASSERT_TRUE(Game().PauseRequested);
      EXPECT_EQ(size_t(RecordedSteps()), step);
      pad->Tap(SDL_CONTROLLER_BUTTON_START);
      Pass();
      ASSERT_FALSE(Game().PauseRequested);
      StepMs = 20;
    }
    const uint32_t word = step < words.size() ? words[step] : 0;
    pad->Button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, word & kInputRight);
    pad->Button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, word & kInputLeft);
    pad->Axis(SDL_CONTROLLER_AXIS_LEFTY, word & kInputUp ? -32768 : word & kInputDown ? 32767 : 0);
    pad->Button(SDL_CONTROLLER_BUTTON_A, word & kInputFire);
    pad->Button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, word & kInputShift);
    pad->Button(SDL_CONTROLLER_BUTTON_X, word & kInputKey1);
    pad->Button(SDL_CONTROLLER_BUTTON_Y, word & kInputKey2);
    Pass();
  }
  ASSERT_TRUE(Game().LevelEnded);
  EXPECT_TRUE(Game().LevelWon);
  EXPECT_EQ(Game().GameTime, replay.GameTime);
  std::vector<uint32_t> played;
  for (uint32_t x : Game().ReplayInput.Words)
    for (uint32_t i = 0; i < (x & kInputCountMask); ++i) played.push_back(x & ~kInputCountMask);
  ASSERT_LE(played.size(), words.size());
  EXPECT_TRUE(std::equal(played.begin(), played.end(), words.begin())) << "the controller recorded the replay's words";
  EXPECT_TRUE(swapped);
  const int32_t score = Game().Score;

  // The game's own record plays back to the same end.
  TMemoryStream own;
  Game().WriteReplayRecord(own);
  own.SetPosition(0);
  TGameLogic back{TGameLogicSetup{}};
  back.LoadReplayRecord(own);
  back.ReplayMode = rmLastGame;
  back.SetState(gsPlaying);
  back.LoadLevel();
  for (int i = 0; i < 200000 && back.GameState == gsPlaying && !back.LevelEnded; ++i) back.SimulationStep(0);
  EXPECT_TRUE(back.LevelWon);
  EXPECT_EQ(back.Score, score);
  EXPECT_EQ(back.GameTime, replay.GameTime);
}

}  // namespace
