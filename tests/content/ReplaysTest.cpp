// The levels played: a scripted winning replay of each of the ten levels (made by the autopilot,
// tools/autopilot) wins within the time limit; the shipped demo plays every record to the end it
// recorded; no level can be left by walking straight to the exit; the first level lets a newcomer
// stand and look.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "Autopilot.h"
#include "ContentSupport.h"
#include "LevelCompiler.h"
#include "LevelFile.h"
#include "base/Streams.h"
#include "game/GameElements.h"
#include "game/GameLogic.h"
#include "game/KTGlobal.h"
#include "game/LevelData.h"
#include "game/Options.h"
#include "game/PathPlanner.h"
#include "game/ReplayPack.h"
#include "support/TestSupport.h"

namespace {

class Replays : public ::testing::Test {
protected:
  void SetUp() override {
    UserDataDir = TestDir();
    ResetEnvironment(GameEnvironment);
  }

  struct Outcome {
    int32_t Level = 0, TimeLimit = 0, GameTime = 0, EndTime = 0;
    int Converted = 0, Smokers = 0, Pickups = 0;
    bool Won = false;
  };

  static int Pickups(const TQVGameLevel& l) {
    int n = 0;
    for (const TLevelCell& c : l.Cells) n += c.Action == caOption1 || c.Action == caOption2 || c.Action == caDiamond;
    return n;
  }

  // Loads the next record of a replay mode the way the title and the level-end screen do, and
  // plays it to its end.
  static Outcome PlayNext(TGameLogic& g, int32_t mode) {
    g.LoadReplay(mode);
    Outcome o;
    if (g.GameState != gsPlaying || !g.Level) return o;
    o.Level = g.LevelNumber;
    o.TimeLimit = g.Level->TimeLimit;
    o.EndTime = g.ReplayEndTime;
    o.Smokers = static_cast<int>(g.GetList(1).size());
    const int pickups = Pickups(*g.Level);
    for (int i = 0; i < 200 + g.ReplayEndTime / 20 && g.GameState == gsPlaying; ++i) g.SimulationStep(0);
    o.GameTime = g.GameTime;
    o.Won = g.GameState == gsLevelEnd && g.LevelWon && g.LevelResult == 3;
    for (const auto& e : g.GetList(1)) o.Converted += static_cast<const TGESmoker*>(e.get())->Converted;
    o.Pickups = pickups - Pickups(*g.Level);
    return o;
  }
};

// The fastest run to the exit without converting anyone, measured with the level's own path
// planner: leg by leg between the cells where the run takes a key, opens a door or throws a
// switch, in the order the compiler's search found, with each of those actions played out on the
// level (keys taken, doors opened, switch groups thrown) before the next leg is planned.
int PlannerRunCells(TQVGameLevel& level, const levelc::ExitRun& run) {
  std::array<bool, 16> keys{};
  int cells = 0;
  size_t from = 0;
  for (size_t i = 1; i < run.Route.size(); ++i) {
    if (!run.Events[i]) continue;
    level.Map->NewSearch();
    const auto [fx, fy] = run.Route[from];
    const auto [tx, ty] = run.Route[i];
    if (level.Planner->FindPathBetween({fx, fy}, {tx, ty}) < 0) return -1;
    cells += level.Planner->Path().Count() - 1;
    from = i;
    // the action of entering the cell
    const uint8_t action = level.GetCellAction(tx, ty);
    if (action == caKey) keys[level.GetCellParam(tx, ty) & 15] = true;
    if (action == caKey || action == caSwitch) level.TouchCell(tx, ty);
    for (int d = 0; d < 4; ++d) {
      const int x = tx + kDirDX[d], y = ty + kDirDY[d];
      if (level.GetCellAction(x, y) != caDoor || level.Cell(x, y).StateCounter > 0) continue;
      const uint8_t k = level.GetCellParam(x, y);
      if (k == 0 || keys[k & 15]) {
        keys[k & 15] = false;
        level.TouchCell(x, y);
      }
    }
    for (int s = 0; s < 13; ++s) level.Step();  // doors open, switches throw
  }
  return cells;
}

}  // namespace

TEST_F(Replays, EveryLevelIsWonByItsScriptedReplay) {
  // The winning replays are a world's best pack: each level is asked for on its own.
  WriteAll(UserDataDir + kWorldBestReplayName, ReadAll(std::string(KT_FIXTURES) + "/replays/wins.gmp"));
  for (int n = 1; n <= 10; ++n) {
    SCOPED_TRACE("level " + std::to_string(n));
    TGameLogicSetup setup;
    setup.ReplayLevel = n;
    bool gameOver = false;
    setup.OnGameOver = [&](const std::string&) { gameOver = true; };
    TGameLogic g(setup);
    const Outcome o = PlayNext(g, rmWorldBest);
    ASSERT_FALSE(gameOver);
    EXPECT_EQ(o.Level, n);
    EXPECT_TRUE(o.Won) << "the replay ends at the exit";
    EXPECT_EQ(o.GameTime, o.EndTime);
    EXPECT_LE(o.GameTime, o.TimeLimit * 1000) << "won within the time limit";
    std::printf("level %2d: won in %6.2f s of %3d s, %2d of %2d smokers converted, %d pick-ups\n", n,
                o.GameTime / 1000.0, o.TimeLimit, o.Converted, o.Smokers, o.Pickups);
    EXPECT_GE(o.Converted * 2, o.Smokers) << "the replay plays the game: it converts most smokers";
  }
}

TEST_F(Replays, NoLevelIsLeftByWalkingStraightToTheExit) {
  for (int n = 2; n <= 10; ++n) {
    SCOPED_TRACE("level " + std::to_string(n));
    TResourceStream stream(std::to_string(n), "LVL");
    TQVGameLevel level(nullptr, stream, nullptr);
    const levelc::ExitRun run = levelc::FastestExitRun(levelc::FromGameLevel(level));
    ASSERT_GT(run.Moves, 0);
    // the search's run is the shortest there is; the planner walks its legs no shorter
    const int planned = PlannerRunCells(level, run);
    ASSERT_GT(planned, 0) << "the planner finds every leg with the doors and switches played out";
    const int ms = std::min(planned, run.Moves) * levelc::kMsPerCell;
    std::printf("level %2d: the fastest exit run takes %5.1f s (%d cells; planner %d) of %3d s\n", n, ms / 1000.0,
                run.Moves, planned, level.TimeLimit);
    EXPECT_GE(3 * ms, level.TimeLimit * 1000) << "a third of the time limit at least";
  }
}

TEST_F(Replays, TheDemoPlaysEveryRecordToItsRecordedEnd) {
  const std::vector<uint8_t> bytes = content::Resource("LVL", "demo");
  TReadOnlyMemoryStream s(bytes.data(), bytes.size());
  TReplayPack pack(&s);
  ASSERT_GE(pack.Count(), 3) << "the demo shows three levels or more";
  GameEnvironment.SmokeDensity = 1;  // a player's smoke setting changes the picture, not the play
  bool gameOver = false;
  TGameLogicSetup setup;
  setup.OnGameOver = [&](const std::string&) { gameOver = true; };
  TGameLogic g(setup);
  int converted = 0, pickups = 0;
  std::set<int32_t> levels;
  for (int i = 1; i <= pack.Count(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    const Outcome o = PlayNext(g, rmDemo);
    ASSERT_FALSE(gameOver);
    EXPECT_TRUE(o.Won);
    EXPECT_EQ(o.GameTime, o.EndTime) << "won at exactly the recorded time";
    EXPECT_GE(o.Converted, 1);
    converted += o.Converted;
    pickups += o.Pickups;
    levels.insert(o.Level);
    // the level-end screen goes on to the next record, and after the last one to the title
    EXPECT_EQ(g.NextReplayLevel, i < pack.Count() ? i + 1 : 0);
  }
  EXPECT_EQ(static_cast<int>(levels.size()), pack.Count()) << "a level each";
  EXPECT_GT(pickups, 0) << "the demo takes pick-ups";
  std::printf("demo: %d levels, %d smokers converted, %d pick-ups\n", pack.Count(), converted, pickups);
}

TEST_F(Replays, ANewcomerSurvivesStandingStillInTheFirstLevel) {
  TGameLogic g{TGameLogicSetup{}};
  g.NewSeed = [] { return 4242u; };
  g.StartGame();
  ASSERT_EQ(g.LevelNumber, 1);
  for (int i = 0; i < 92 + 30 * 50; ++i) g.SimulationStep(1);  // the level's start, then 30 s idle
  ASSERT_EQ(g.GameState, gsPlaying) << "lost after " << g.GameTime << " ms";
  EXPECT_GT(g.GameTime, 29000);
  EXPECT_GT(g.Player()->Energy, 0.5f);
}

// A newcomer (the autopilot's newcomer: walks the main way, throws only at what is straight
// ahead, never dodges, heals or selects an option, and notices a smoker at its figure only after
// a while, within a second in the cell it faces and later beside or behind, as a person does
// whose figure blinks under the smoker) through the real game logic: it leaves the
// first area of each level that has one with energy left, never hit by a cigarette thrown from
// off the screen, and with at most two smokers after it at once, whatever the seed (a thousand,
// those the autopilot's --newcomer plays); the run ends where it leaves the area. On a first
// area where two smokers close in from behind the same runs report the loss for most seeds, also
// with a newcomer who notices a smoker at its figure at once.
TEST_F(Replays, ANewcomerLeavesTheFirstAreaWithEnergyLeft) {
  const auto decor = levelc::ReadDecorTable(content::Resource("GFX", "decorb.dat"));
  auto source = [&](const std::string& path) { return levelc::Compile(ReadAll(path), path, decor); };
  struct Case {
    std::string name;
    std::vector<uint8_t> file;
    int level;
    levelc::Area area;
    uint32_t seeds;
    bool survives;
    size_t leastLost = 0;  // where it does not survive: the seeds lost at least
    std::array<int, 2> notice{-1, -1};  // at the figure noticed after these steps (-1: the model's own)
  };
  std::vector<Case> cases;
  for (int n : {1, 2}) {
    const levelc::Level lv = source(std::string(KT_SOURCE_DIR) + "/tools/levelc/levels/" + std::to_string(n) + ".txt");
    ASSERT_FALSE(lv.FirstArea.Empty());
    cases.push_back({"level " + std::to_string(n), content::Resource("LVL", std::to_string(n)), n, lv.FirstArea, 1000, true});
  }
  {
    const levelc::Level lv = source(std::string(KT_FIXTURES) + "/levels/two_closing_in.txt");
    const std::vector<uint8_t> file = levelc::MakeLevelFile(levelc::Serialize(lv), lv.Method, "two_closing_in");
    cases.push_back({"two closing in", file, 1, {0, 0, 43, 3}, 40, false, 21});
    cases.push_back({"two closing in, noticed at once", file, 1, {0, 0, 43, 3}, 40, false, 1, {0, 0}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    autopilot::Options o;
    o.Play = autopilot::Model::Guided;
    o.StopAtAreaExit = true;
    if (c.notice[0] >= 0) o.FacedNotice = o.AsideNotice = c.notice;
    o.FirstArea = {c.area.X0, c.area.Y0, c.area.X1, c.area.Y1};
    float least = 1;
    std::vector<uint32_t> lost, offScreen, crowded;
    for (uint32_t seed = 7001; seed < 7001 + c.seeds; ++seed) {
      o.Seed = seed;
      const autopilot::Result r = autopilot::PlayLevel(c.file, c.level, 0, {0, 0}, o);
      if (r.AreaEnergy <= 0 || r.AreaTime <= 0) lost.push_back(seed);
      if (r.OffScreenHits != 0) offScreen.push_back(seed);
      if (r.MostEngaged > 2) crowded.push_back(seed);
      least = std::min(least, r.AreaEnergy);
    }
    auto seeds = [](const std::vector<uint32_t>& v) {
      std::string s;
      for (uint32_t x : v) s += " " + std::to_string(x);
      return s;
    };
    if (!c.survives) {
      EXPECT_GE(lost.size(), c.leastLost) << "the newcomer survives where two smokers close in, lost only with seeds"
                                          << seeds(lost);
      std::printf("%s: a newcomer is lost in the first area with %zu of %u seeds\n", c.name.c_str(), lost.size(), c.seeds);
      continue;
    }
    EXPECT_TRUE(lost.empty()) << "lost in the first area with seeds" << seeds(lost);
    EXPECT_TRUE(offScreen.empty()) << "hit from off the screen with seeds" << seeds(offScreen);
    EXPECT_TRUE(crowded.empty()) << "more than two engaged with seeds" << seeds(crowded);
    std::printf("%s: a newcomer leaves the first area with energy %.2f at least\n", c.name.c_str(), least);
  }
}
