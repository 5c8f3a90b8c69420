// The frames of a game open no file on the game's thread: the trace log's lines, the saves and
// the replay packs that steps and key handling need go through the save worker, in the order
// the game made them.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "base/Classes.h"
#include "base/Streams.h"
#include "base/SysUtils.h"
#include "engine/tools.h"
#include "game/GameLogic.h"
#include "game/KTGlobal.h"
#include "game/Options.h"
#include "game/ReplayPack.h"
#include "game/SaveQueue.h"
#include "support/TestSupport.h"

namespace {

class StepFileIo : public ::testing::Test {
protected:
  void SetUp() override {
    Dir = TestDir();
    UserDataDir = Dir;
    ResetEnvironment(GameEnvironment);
    SetLogFile(Dir + "qv.log");
    LogBegin();
  }
  void TearDown() override {
    Game.reset();
    WaitForSaves();
    SetLogFile("");
    UserDataDir.clear();
    ResetEnvironment(GameEnvironment);
  }

  void NewGame(int32_t behaviour = 0) {
    TGameLogicSetup setup;
    setup.Behaviour = behaviour;
    setup.Clock = [this] { return Now; };
    setup.ReadKeys = [this](uint8_t k[256]) { std::memcpy(k, Keys.data(), 256); };
    Game = std::make_unique<TGameLogic>(setup);
    Game->NewSeed = [] { return 777u; };
    Game->LoadProgress = 100;
  }
  // One frame as the window runs it; counts the files this thread opened meanwhile.
  void Frame() {
    Now += 20;
    const uint64_t before = FileOpensOnThisThread();
    Game->DoFrame();
    Opens += FileOpensOnThisThread() - before;
  }
  void Press(uint8_t key) {
    Keys[key] = 0x80;
    Frame();
    Keys[key] = 0;
    Frame();
  }
  // Frames until `done`. Where the title waits for the save worker to read the last game's pack,
  // the test waits for the worker too, as the window's frames would go on meanwhile.
  void FramesUntil(const std::function<bool()>& done) {
    const auto watchdog = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!done() && std::chrono::steady_clock::now() < watchdog) {
      Frame();
      if (!Game->LastGamePackRead()) WaitForSaves();
    }
    ASSERT_TRUE(done());
  }
  void UntilState(uint8_t state) { FramesUntil([this, state] { return Game->GameState == state; }); }

  // The state changes and replay warnings of the log, in file order: a state's number, or W.
  static std::string StateTrace() {
    std::string trace;
    TStringList lines;
    lines.SetText(GetLogText());
    for (const std::string& s : lines.Strings) {
      if (s.rfind("! ", 0) == 0) {
        std::string digits = s.substr(2);
        if (digits.size() >= 2 && digits.compare(digits.size() - 2, 2, " !") == 0) digits.resize(digits.size() - 2);
        trace += digits;
      } else if (s.find("replay of level 1 was recorded on another version of the level") != std::string::npos) {
        trace += 'W';
      }
    }
    return trace;
  }

  std::string Dir;
  uint32_t Now = 1000;
  std::array<uint8_t, 256> Keys{};
  uint64_t Opens = 0;
  std::unique_ptr<TGameLogic> Game;
};

// A last game whose recorded input runs out a second before its recorded end: its replay logs a
// warning from inside a step.
void WriteShortLastGame(const std::string& fileName) {
  TReplayLevelRecord r;
  r.LevelNumber = 1;
  r.RandomSeed = 4242;
  for (int i = 0; i < 100; ++i) r.Input.AddInput(1);
  r.GameTime = (100 + 50) * 20;
  TReplayPack(fileName).AddReplay(1, [&r](TStream& s) { r.WriteToStream(s); });
}

TEST_F(StepFileIo, StatesReplaysAndSavesOpenNoFileOnTheGameThreadAndTheLogKeepsItsOrder) {
  WriteShortLastGame(Dir + kLastReplayName);
  NewGame();
  Press(57);
  ASSERT_EQ(Game->GameState, gsTitle);
  EXPECT_TRUE(Game->HasLastReplay);  // known from the file read while the game loaded

  // R: the pack on disk plays; its input runs out, which the step logs.
  Press(19);
  UntilState(gsPlaying);
  EXPECT_EQ(Game->ReplayMode, rmLastGame);
  EXPECT_EQ(Game->ReplayEndTime, 150 * 20);
  UntilState(gsLevelEnd);
  FramesUntil([this] { return Game->EndPhase == 3; });
  Press(1);
  UntilState(gsTitle);

  // A game left with Esc: its replay is saved, then R plays that one (the pack is read after
  // the save).
  Press(57);
  UntilState(gsPlaying);
  FramesUntil([this] { return Game->IsRunning() && Game->GameTime >= 2000; });
  const int32_t played = Game->GameTime;
  Press(1);
  ASSERT_EQ(Game->GameState, gsTitle);
  Press(19);
  UntilState(gsPlaying);
  EXPECT_EQ(Game->ReplayMode, rmLastGame);
  EXPECT_EQ(Game->ReplayEndTime, played);
  Press(1);
  ASSERT_EQ(Game->GameState, gsTitle);

  EXPECT_EQ(Opens, 0u) << "a frame opened a file on the game's thread";
  WaitForSaves();
  EXPECT_EQ(StateTrace(), "12W312121");
  TReplayPack last(Dir + kLastReplayName);
  ASSERT_EQ(last.Count(), 1);
  TMemoryStream m;
  last.GetLevelReplay(m, 1);
  TReplayLevelRecord r;
  r.ReadFromStream(m);
  EXPECT_EQ(r.GameTime, played);
  EXPECT_EQ(r.RandomSeed, 777);
}

}  // namespace
