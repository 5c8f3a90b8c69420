// A replay played on a level that changed after it was recorded: the playback writes to the trace
// log that the replay was recorded on another version of the level, and a world's best replay's
// window closes with that note for the menu's box; the last game only logs it. On the level it
// was recorded on a replay says nothing. The replay itself plays as it always did.
#include <gtest/gtest.h>

#include <array>

#include "LevelFixture.h"
#include "GameWindowSetup.h"
#include "base/Streams.h"
#include "engine/tools.h"
#include "game/GameLogic.h"
#include "game/GameWindow.h"
#include "game/KTGlobal.h"
#include "game/LevelData.h"
#include "game/ReplayPack.h"
#include "game/SaveQueue.h"
#include "support/TestSupport.h"

namespace {

// A corridor of level 11 (a user level, so the test can change it): the player starts at its
// west end facing east, the exit `exitX` cells along.
std::string Corridor(int exitX) {
  FixtureLevel f(16, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 16; ++x) {
      f.At(x, y)[0] = 1;
      if (x == 0 || y == 0 || x == 15 || y == 2) f.Set(x, y, caWall);
    }
  f.PX = 1, f.PY = 1, f.PDir = 0;
  f.Set(exitX, 1, caExit);
  TStringStream plain(f.Bytes());
  TStringStream container;
  CompressLevelData(plain, container);
  return container.DataString;
}

std::string Seconds(int32_t ms) { return Format("%.2f s", ms / 1000.0); }

class ReplayOnChangedLevel : public ::testing::Test, protected TGameWindowSetup {
protected:
  static constexpr int kRecordedExit = 8;

  void SetUp() override {
    TGameWindowSetup::SetUp();
    // levels 1-10 of the pack are the shipped winning replays; level 11 is recorded here
    WriteAll(Dir + kLastReplayName, ReadAll(std::string(KT_FIXTURES) + "/replays/wins.gmp"));
    InstallLevel(kRecordedExit);
  }
  void TearDown() override {
    WaitForSaves();
    TGameWindowSetup::TearDown();
  }
  void InstallLevel(int exitX) { WriteAll(Dir + "11.lvl", Corridor(exitX)); }

  // A live game of level 11 that walks east to the exit, or that leaves after `quitAfter` running
  // steps with Esc. Its end adds level 11 to last.gmp, which also serves as the world's best.
  void RecordLevel(int quitAfter = -1) {
    GameEnvironment.StartLevel = 11;
    TGameLogic g{TGameLogicSetup{}};
    g.NewSeed = [] { return 4711u; };
    g.StartGame();
    ASSERT_EQ(g.LevelNumber, 11);
    for (int i = 0; i < 3000 && g.GameState == gsPlaying && g.LevelSteps != quitAfter; ++i)
      g.SimulationStep(1 | kInputRight);
    if (quitAfter >= 0) {
      g.SaveLastReplay();  // what Esc in a running level does
    } else {
      ASSERT_EQ(g.GameState, gsLevelEnd);
      ASSERT_TRUE(g.LevelWon);
    }
    RecordedEnd = g.GameTime;
    WaitForSaves();
    WriteAll(Dir + kWorldBestReplayName, ReadAll(Dir + kLastReplayName));
    ASSERT_EQ(TReplayPack(Dir + kWorldBestReplayName).Count(), 11);
  }

  // The world's best replay of level 11 in its own window, as the menu runs it: Space at the
  // level's end and on the credits. Returns the window's result text.
  std::string PlayWorldBestWindow() {
    TzrD3DMode mode;
    GetSelectedDisplayMode(D3D.get(), mode);
    auto w = TfrmGame::CreateGame(nullptr, 1, IsWindowed(), FindSelectedDevice(D3D.get()), mode, 11);
    uint32_t now = 1000;
    std::array<uint8_t, 256> keys{};
    w->Clock = [&now] { return now; };
    w->ReadKeys = [&keys](uint8_t out[256]) {
      for (int i = 0; i < 256; ++i) out[i] = keys[size_t(i)];
    };
    int64_t pass = 0;
    w->OnIdle = [&] {
      ++pass;
      now += 20;
      keys.fill(0);
      if (pass > 20000) {
        ADD_FAILURE() << "the replay did not end; state " << int(w->Logic->GameState);
        w->Close();
        return;
      }
      const TGameLogic& g = *w->Logic;
      if (g.GameState == gsPlaying) PlayedLevel = g.LevelNumber;
      if (g.GameState == gsLevelEnd && g.EndPhase == 0) EndedAt = g.GameTime;
      if (g.GameState == gsLevelEnd || g.GameState == gsCredits) keys[57] = pass % 2 ? 0x80 : 0;
    };
    return w->ShowModal();
  }

  // The last game's replay as R on the title starts it, played to its end.
  void PlayLastGame() {
    TGameLogic g{TGameLogicSetup{}};
    g.LoadReplay(rmLastGame);
    ASSERT_EQ(g.GameState, gsPlaying);
    g.PlayPhase = 3;
    for (int i = 0; i < 3000 && g.GameState == gsPlaying; ++i) g.SimulationStep(0);
    ASSERT_EQ(g.GameState, gsLevelEnd);
    EndedAt = g.GameTime;
    EXPECT_EQ(g.ReplayResultText(), "") << "the last game only logs it";
  }

  std::vector<std::string> NoteLines() {
    WaitForSaves();
    std::vector<std::string> lines;
    for (const std::string& l : FileLines(Dir + "qv.log"))
      if (l.find("recorded on another version") != std::string::npos) lines.push_back(l);
    return lines;
  }

  int32_t RecordedEnd = 0, EndedAt = 0, PlayedLevel = 0;
};

TEST_F(ReplayOnChangedLevel, AWorldsBestReplaySaysSoInTheLogAndInItsResult) {
  ASSERT_NO_FATAL_FAILURE(RecordLevel());
  const std::string prefix =
      "* Warning: The world's best replay of level 11 was recorded on another version of the level: ";
  struct Case {
    const char* name;
    int exitX;
    bool changed;
  } cases[] = {
      {"the level as recorded", kRecordedExit, false},
      {"the exit nearer: the level ends earlier", 5, true},
      {"the exit further: the input runs out first", 12, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallLevel(c.exitX);
    WriteAll(Dir + "qv.log", "");
    EndedAt = PlayedLevel = 0;
    const std::string result = PlayWorldBestWindow();
    EXPECT_EQ(PlayedLevel, 11);
    if (!c.changed) {
      EXPECT_EQ(EndedAt, RecordedEnd);
      EXPECT_EQ(result, "");
      EXPECT_TRUE(NoteLines().empty());
      continue;
    }
    EXPECT_EQ(result, "This replay was recorded on another version of the level.");
    const std::string how = c.exitX < kRecordedExit
                                ? "the level ended at " + Seconds(EndedAt) + ", the recording at " + Seconds(RecordedEnd)
                                : "its input ran out at " + Seconds(RecordedEnd) + ", before the level ended";
    EXPECT_EQ(NoteLines(), std::vector<std::string>{prefix + how});
    // what plays is the recording as it is: it never runs past its recorded end
    if (c.exitX < kRecordedExit) EXPECT_LT(EndedAt, RecordedEnd);
    else EXPECT_EQ(EndedAt, RecordedEnd);
  }
}

// The last game's replay only logs. Its record may end where the player left the level with
// Esc, short of the level's own end: that is no sign of a change. A record whose input runs out
// before the time it recorded is.
TEST_F(ReplayOnChangedLevel, TheLastGameOnlyLogs) {
  const std::string prefix =
      "* Warning: The last game's replay of level 11 was recorded on another version of the level: ";
  ASSERT_NO_FATAL_FAILURE(RecordLevel());
  PlayLastGame();
  EXPECT_TRUE(NoteLines().empty()) << "the level as recorded";

  InstallLevel(5);
  PlayLastGame();
  EXPECT_EQ(NoteLines(), std::vector<std::string>{prefix + "the level ended at " + Seconds(EndedAt) +
                                                  ", the recording at " + Seconds(RecordedEnd)});

  // a record whose input is a second short of its end time
  WriteAll(Dir + "qv.log", "");
  InstallLevel(12);
  {
    TReplayPack pack(Dir + kLastReplayName);
    TMemoryStream s;
    pack.GetLevelReplay(s, 11);
    TReplayLevelRecord r;
    r.ReadFromStream(s);
    r.GameTime += 1000;
    pack.AddReplay(11, [&r](TStream& out) { r.WriteToStream(out); });
  }
  PlayLastGame();
  EXPECT_EQ(EndedAt, RecordedEnd + 1000);
  EXPECT_EQ(NoteLines(),
            std::vector<std::string>{prefix + "its input ran out at " + Seconds(RecordedEnd) + ", before the level ended"});
}

// The demo's records all end where their levels ended, so one whose input runs out first on a
// changed level is logged, also where its level goes on. It says nothing more.
TEST_F(ReplayOnChangedLevel, TheDemoOnlyLogs) {
  ASSERT_NO_FATAL_FAILURE(RecordLevel());
  InstallLevel(12);
  TGameLogic g{TGameLogicSetup{}};
  // a demo record of level 11, loaded as the title's demo loads one
  TReplayPack pack(Dir + kLastReplayName);
  TMemoryStream record;
  pack.GetLevelReplay(record, 11);
  g.ReplayMode = rmDemo;
  g.LoadReplayRecord(record);
  g.SetState(gsPlaying);
  g.LoadLevel();
  g.PlayPhase = 3;
  for (int i = 0; i < 3000 && g.GameState == gsPlaying; ++i) g.SimulationStep(0);
  ASSERT_EQ(g.GameState, gsLevelEnd);
  EXPECT_EQ(g.GameTime, RecordedEnd);
  EXPECT_EQ(g.ReplayResultText(), "");
  EXPECT_EQ(NoteLines(), std::vector<std::string>{"* Warning: The demo of level 11 was recorded on another version of "
                                                  "the level: its input ran out at " +
                                                  Seconds(RecordedEnd) + ", before the level ended"});
}

TEST_F(ReplayOnChangedLevel, ALevelLeftWithEscSaysNothing) {
  ASSERT_NO_FATAL_FAILURE(RecordLevel(40));
  PlayLastGame();
  EXPECT_EQ(EndedAt, 40 * 20);
  EXPECT_TRUE(NoteLines().empty());
}

// A world's best replay of every level names the levels that changed.
TEST(ReplayResultText, NamesTheChangedLevelsOfAReplayOfEveryLevel) {
  TGameLogic g{TGameLogicSetup{}};
  const std::string note = kReplayOtherVersionText;
  g.ReplayLevel = 4;
  EXPECT_EQ(g.ReplayResultText(), "");
  g.ChangedReplayLevels = {4};
  EXPECT_EQ(g.ReplayResultText(), note);
  g.ReplayLevel = 0;
  EXPECT_EQ(g.ReplayResultText(), note + " Level 4 has changed since.");
  g.ChangedReplayLevels = {3, 7, 10};
  EXPECT_EQ(g.ReplayResultText(), note + " Levels 3, 7 and 10 have changed since.");
}

}  // namespace
