// Ctrl+P's pictures: each shot takes the first free number, so no run overwrites another's.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstring>

#include "support/TestSupport.h"
#include "base/SysUtils.h"
#include "engine/tools.h"
#include "game/GameLogic.h"
#include "game/KTGlobal.h"
#include "game/Options.h"
#include "game/SaveQueue.h"

namespace {

class Snapshots : public ::testing::Test {
protected:
  void SetUp() override {
    Dir = TestDir();
    UserDataDir = Dir;
    Shots = Dir + "shots/";
    ForceDirectories(Shots);
    ResetEnvironment(GameEnvironment);
  }
  // One run of the game: its title up, then Ctrl+P `shots` times, each shot of its own colour.
  void Run(int shots, uint8_t firstShade) {
    uint32_t now = 1000;
    std::array<uint8_t, 256> keys{};
    uint8_t shade = firstShade;
    TGameLogicSetup setup;
    setup.Clock = [&now] { return now; };
    setup.ReadKeys = [&keys](uint8_t k[256]) { std::memcpy(k, keys.data(), 256); };
    setup.Snapshot = [&shade](std::vector<uint8_t>& rgb) {
      rgb.assign(800u * 600u * 3u, shade++);
      return true;
    };
    setup.SnapshotFolder = Shots;
    TGameLogic g(setup);
    keys[29] = 0x80;  // Ctrl held
    for (int i = 0; i < shots; ++i) {
      keys[25] = 0x80;
      now += 20;
      g.DoFrame();
      keys[25] = 0;
      now += 20;
      g.DoFrame();
    }
    EXPECT_EQ(g.SnapshotCount, shots);
    WaitForSaves();
  }
  // The shade of the picture in the file, -1 when there is none.
  int ShadeOf(int n) {
    const std::string name = Shots + "snapshoot" + std::to_string(n) + ".bmp";
    if (!FileExists(name)) return -1;
    const std::string bytes = ReadAll(name);
    if (bytes.size() != 54u + 800u * 600u * 3u || bytes.compare(0, 2, "BM") != 0) return -2;
    return static_cast<uint8_t>(bytes[54]);
  }
  std::string Dir, Shots;
};

TEST_F(Snapshots, ASecondRunKeepsTheFirstRunsShotsAndFillsGaps) {
  Run(2, 10);
  Run(2, 20);  // a restart: the game starts counting afresh
  EXPECT_EQ(ShadeOf(0), 10);
  EXPECT_EQ(ShadeOf(1), 11);
  EXPECT_EQ(ShadeOf(2), 20);
  EXPECT_EQ(ShadeOf(3), 21);
  EXPECT_EQ(ShadeOf(4), -1);
  // A shot the player deleted frees its number; a name that is a folder or a link is passed over.
  DeleteFile(Shots + "snapshoot1.bmp");
  ForceDirectories(Shots + "snapshoot4.bmp");
  ASSERT_EQ(symlink((Dir + "elsewhere").c_str(), (Shots + "snapshoot5.bmp").c_str()), 0);
  Run(3, 30);
  EXPECT_EQ(ShadeOf(1), 30);
  EXPECT_EQ(ShadeOf(6), 31);
  EXPECT_EQ(ShadeOf(7), 32);
  EXPECT_FALSE(FileExists(Dir + "elsewhere"));
  EXPECT_EQ(ShadeOf(0), 10);
  EXPECT_EQ(ShadeOf(2), 20);
  EXPECT_EQ(ShadeOf(3), 21);
}

TEST_F(Snapshots, AFolderThatCannotTakeTheShotOnlyLogsIt) {
  SetLogFile(Dir + "qv.log");
  Shots = Dir + "missing/";
  Run(1, 1);
  SetLogFile("");
  EXPECT_NE(ReadAll(Dir + "qv.log").find("* Warning: Error doing snapshot: " + Shots + "snapshoot0.bmp: "),
            std::string::npos);
}

}  // namespace
