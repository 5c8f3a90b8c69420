// The autopilot's players: when a smoker at the figure gets noticed, and a newcomer's run that
// repeats from its seed and plays back to the end it recorded.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "Autopilot.h"
#include "ContentSupport.h"
#include "LevelCompiler.h"
#include "LevelFile.h"
#include "game/KTGlobal.h"
#include "game/Options.h"
#include "support/TestSupport.h"

namespace {

// A smoker standing at the figure, in the faced cell or beside it, for `steps` steps: the step
// it is noticed (0: not within them) with faced and aside delays apart.
int NoticedAt(int cell, int facing, int steps, std::array<int, 2> faced, std::array<int, 2> aside, uint32_t seed = 7) {
  autopilot::ContactWatch watch(faced, aside);
  std::mt19937 rng(seed);
  const int smoker = 0;
  for (int i = 1; i <= steps; ++i) {
    std::array<const void*, 4> at{};
    at[static_cast<size_t>(cell)] = &smoker;
    std::array<bool, 4> unnoticed{};
    const int d = watch.Step(at, facing, rng, unnoticed);
    EXPECT_EQ(unnoticed[static_cast<size_t>(cell)], d < 0) << "step " << i;
    if (d >= 0) {
      EXPECT_EQ(d, cell);
      return i;
    }
  }
  return 0;
}

TEST(Autopilot, ASmokerInTheFacedCellIsNoticedSoonerThanOneBeside) {
  const autopilot::Options defaults;
  ASSERT_LT(defaults.FacedNotice[1], defaults.AsideNotice[1]);
  struct Case {
    int cell, facing;
    int at;  // the step it is noticed
  };
  // faced after 4 steps, beside or behind after 30
  for (const Case& c : {Case{0, 0, 4}, Case{3, 3, 4}, Case{1, 0, 30}, Case{2, 0, 30}, Case{0, 1, 30}}) {
    SCOPED_TRACE("cell " + std::to_string(c.cell) + " facing " + std::to_string(c.facing));
    EXPECT_EQ(NoticedAt(c.cell, c.facing, 100, {4, 4}, {30, 30}), c.at);
  }
  // with the model's own delays: faced within its range, aside never before its range starts
  for (uint32_t seed = 0; seed < 20; ++seed) {
    const int faced = NoticedAt(0, 0, 400, defaults.FacedNotice, defaults.AsideNotice, seed);
    EXPECT_GE(faced, defaults.FacedNotice[0]);
    EXPECT_LE(faced, defaults.FacedNotice[1]);
    EXPECT_GE(NoticedAt(2, 0, 400, defaults.FacedNotice, defaults.AsideNotice, seed), defaults.AsideNotice[0]);
  }
}

TEST(Autopilot, ASmokerTurnedToCountsItsWholeStayAndTheFacedOneComesFirst) {
  autopilot::ContactWatch watch({4, 4}, {30, 30});
  std::mt19937 rng(1);
  const int a = 0, b = 0;
  std::array<bool, 4> unnoticed{};
  // a stands beside (cell 1) for 3 steps, then the figure turns to it: noticed at its 4th step
  int d = -1;
  for (int i = 0; i < 3; ++i) d = watch.Step({nullptr, &a, nullptr, nullptr}, 0, rng, unnoticed);
  EXPECT_EQ(d, -1);
  EXPECT_EQ(watch.Step({nullptr, &a, nullptr, nullptr}, 1, rng, unnoticed), 1);
  // both noticed: the faced one first
  for (int i = 0; i < 40; ++i) d = watch.Step({&b, &a, nullptr, nullptr}, 1, rng, unnoticed);
  EXPECT_EQ(d, 1);
  d = watch.Step({&b, &a, nullptr, nullptr}, 0, rng, unnoticed);
  EXPECT_EQ(d, 0);
  // one that left and comes back starts again
  watch.Step({nullptr, nullptr, nullptr, nullptr}, 0, rng, unnoticed);
  EXPECT_EQ(watch.Step({&b, nullptr, nullptr, nullptr}, 0, rng, unnoticed), -1);
  EXPECT_TRUE(unnoticed[0]);
}

class NewcomerRuns : public ::testing::Test {
protected:
  void SetUp() override {
    UserDataDir = TestDir();
    ResetEnvironment(GameEnvironment);
  }
};

// The newcomer draws everything from the run's seed: the same seed plays the same game, and a
// won run's record plays back to the end it recorded.
TEST_F(NewcomerRuns, RepeatFromTheSeedAndPlayBack) {
  const std::vector<uint8_t> file = content::Resource("LVL", "1");
  autopilot::Options o;
  o.Play = autopilot::Model::Newcomer;
  int won = 0;
  std::string firstRecord;
  bool differs = false;
  for (uint32_t seed : {11u, 12u, 13u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    o.Seed = seed;
    const autopilot::Result a = autopilot::PlayLevel(file, 1, 0, {0, 0}, o);
    const autopilot::Result b = autopilot::PlayLevel(file, 1, 0, {0, 0}, o);
    EXPECT_EQ(a.Record, b.Record);
    EXPECT_EQ(a.GameTime, b.GameTime);
    EXPECT_EQ(a.EndEnergy, b.EndEnergy);
    if (firstRecord.empty()) firstRecord = a.Record;
    else differs = differs || a.Record != firstRecord;
    if (!a.Won) continue;
    ++won;
    const autopilot::Result back = autopilot::PlayBack(file, a.Record);
    EXPECT_TRUE(back.Won);
    EXPECT_EQ(back.GameTime, a.GameTime);
  }
  EXPECT_GT(won, 0) << "the first level is won by a newcomer";
  EXPECT_TRUE(differs) << "the seed draws the run";
}

// The newcomer knows only what has been on its screen: where a dead end lies nearer than the way
// on, it looks into the dead end before it walks to the exit it has not seen; the guided player,
// who knows the level, walks straight there.
TEST_F(NewcomerRuns, ExploreTheNearestUnseenCellBeforeTheExit) {
  const std::string path = std::string(KT_FIXTURES) + "/levels/dead_end_first.txt";
  const auto decor = levelc::ReadDecorTable(content::Resource("GFX", "decorb.dat"));
  const levelc::Level lv = levelc::Compile(ReadAll(path), path, decor);
  const std::vector<uint8_t> file = levelc::MakeLevelFile(levelc::Serialize(lv), lv.Method, "dead_end_first");
  autopilot::Options o;
  o.Seed = 5;
  o.Play = autopilot::Model::Guided;
  const autopilot::Result guided = autopilot::PlayLevel(file, 1, 0, {0, 0}, o);
  o.Play = autopilot::Model::Newcomer;
  const autopilot::Result newcomer = autopilot::PlayLevel(file, 1, 0, {0, 0}, o);
  ASSERT_TRUE(guided.Won);
  ASSERT_TRUE(newcomer.Won);
  // The dead end is the open ground left of the start (column 14); the way on bends down round
  // the wall at its right.
  const auto deepestLeft = [](const autopilot::Result& r) {
    int32_t x = 14;
    for (const auto& cell : r.Path) x = std::min(x, cell[0]);
    return x;
  };
  EXPECT_EQ(deepestLeft(guided), 14) << "the guided player walks straight to the exit";
  EXPECT_LE(deepestLeft(newcomer), 8) << "the newcomer looks into the dead end";
  std::printf("dead end first: the guided player at the exit in %d ms, the newcomer in %d ms\n", guided.GameTime,
              newcomer.GameTime);
}

// The newcomer reads a laser from its beam only: it waits to see the beam go dark and crosses
// after its reaction, which leaves the step time before the beam lights again; a reaction as
// long as the dark spell walks it into the lit beam.
TEST_F(NewcomerRuns, CrossALaserOnlyAfterSeeingItsBeamGoDark) {
  struct Case {
    std::array<int, 2> reaction;
    bool hit;
  };
  for (const Case& c : {Case{{15, 30}, false}, Case{{44, 46}, true}}) {
    SCOPED_TRACE("reaction " + std::to_string(c.reaction[0]) + ".." + std::to_string(c.reaction[1]));
    autopilot::Options o;
    o.Play = autopilot::Model::Newcomer;
    o.LaserReaction = c.reaction;
    int hits = 0, crossings = 0;
    for (int level : {5, 7, 10})
      for (uint32_t seed : {21u, 22u}) {
        o.Seed = seed;
        const autopilot::Result r = autopilot::PlayLevel(content::Resource("LVL", std::to_string(level)), level, 0, {0, 0}, o);
        hits += r.LaserHits;
        crossings += r.LaserCrossings;
      }
    EXPECT_GT(crossings, 0) << "the runs cross lasers";
    if (c.hit) EXPECT_GT(hits, 0);
    else EXPECT_EQ(hits, 0);
  }
}

}  // namespace
