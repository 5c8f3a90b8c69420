// Ctrl+P's pictures: each shot takes the first free number, so no run overwrites another's; a
// program folder that does not take them sends them to the user's pictures folder.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

#include "support/Mounts.h"
#include "support/TestSupport.h"
#include "base/SysUtils.h"
#include "engine/tools.h"
#include "game/GameLogic.h"
#include "game/KTGlobal.h"
#include "game/Options.h"
#include "game/SaveQueue.h"
#include "game/SnapshotFiles.h"

namespace {

// Sets an environment variable for the span of a test and puts the old value back.
class TScopedEnv {
public:
  TScopedEnv(const char* name, const std::string& value) : Name(name) {
    if (const char* old = std::getenv(name)) Old = old, HadOld = true;
    setenv(name, value.c_str(), 1);
  }
  ~TScopedEnv() {
    if (HadOld) setenv(Name, Old.c_str(), 1);
    else unsetenv(Name);
  }

private:
  const char* Name;
  std::string Old;
  bool HadOld = false;
};

class Snapshots : public ::testing::Test {
protected:
  void SetUp() override {
    Dir = TestDir();
    UserDataDir = Dir + "user/";
    ForceDirectories(UserDataDir);
    Shots = Dir + "shots/";
    ForceDirectories(Shots);
    ResetEnvironment(GameEnvironment);
    // The user's own folders stand in the test's folder: no shot ever lands in the real ones.
    Home = std::make_unique<TScopedEnv>("HOME", Dir + "home");
    Config = std::make_unique<TScopedEnv>("XDG_CONFIG_HOME", Dir + "config");
    ForceDirectories(Dir + "config");
    NamePictures("$HOME/Pics");
    Pictures = Dir + "home/Pics/Kestrune/";
  }
  void TearDown() override {
    WaitForSaves();
    Config.reset();
    Home.reset();
    UserDataDir.clear();
  }
  void NamePictures(const std::string& value) {
    WriteAll(Dir + "config/user-dirs.dirs", "# written by the test\nXDG_PICTURES_DIR=\"" + value + "\"\n");
  }
  // One run of the game: its title up, then Ctrl+P `shots` times, each shot of its own colour.
  // `beforeEnd` runs after the frames, while the game still stands.
  void Run(int shots, uint8_t firstShade, const std::function<void()>& beforeEnd = {}) {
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
    if (beforeEnd) beforeEnd();
    WaitForSaves();
  }
  // The shade of the picture in the file, -1 when there is none, -2 when it is not a whole one.
  static int ShadeIn(const std::string& folder, int n) {
    const std::string name = folder + "snapshoot" + std::to_string(n) + ".bmp";
    if (!FileExists(name)) return -1;
    const std::string bytes = ReadAll(name);
    if (bytes.size() != 54u + 800u * 600u * 3u || bytes.compare(0, 2, "BM") != 0) return -2;
    return static_cast<uint8_t>(bytes[54]);
  }
  int ShadeOf(int n) { return ShadeIn(Shots, n); }
  std::string Dir, Shots, Pictures;
  std::unique_ptr<TScopedEnv> Home, Config;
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
  // nor can the pictures folder: it would lie below a file
  ForceDirectories(Dir + "home");
  WriteAll(Dir + "home/file", "x");
  NamePictures("$HOME/file/Pics");
  Run(1, 1);
  SetLogFile("");
  EXPECT_NE(ReadAll(Dir + "qv.log").find("* Warning: Error doing snapshot: " + Shots + "snapshoot0.bmp: "),
            std::string::npos);
  EXPECT_EQ(ShadeOf(0), -1);
  EXPECT_EQ(ShadeIn(Dir + "home/file/Pics/Kestrune/", 0), -1);
}

// An installed program's folder does not take the shots: they go to Kestrune/ of the user's
// pictures folder (made 0700), with the first free number there. A program folder that can be
// written keeps them.
TEST_F(Snapshots, AReadOnlyProgramFolderSendsTheShotsToThePicturesFolder) {
  Run(1, 40);
  EXPECT_EQ(ShadeOf(0), 40);
  EXPECT_FALSE(DirectoryExists(Pictures));
  std::string why;
  auto readOnly = TScopedMount::ReadOnly(Shots, why);
  if (!readOnly) GTEST_SKIP() << why;
  Run(2, 50);
  EXPECT_EQ(ShadeIn(Pictures, 0), 50);
  EXPECT_EQ(ShadeIn(Pictures, 1), 51);
  struct stat st {};
  ASSERT_EQ(::stat(Pictures.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A gap the player made is filled first, as in the program folder.
  DeleteFile(Pictures + "snapshoot0.bmp");
  Run(2, 60);
  EXPECT_EQ(ShadeIn(Pictures, 0), 60);
  EXPECT_EQ(ShadeIn(Pictures, 2), 61);
  EXPECT_EQ(ShadeIn(Pictures, 1), 51);
  readOnly.reset();
  Run(1, 70);
  EXPECT_EQ(ShadeOf(1), 70);
  EXPECT_EQ(ShadeOf(0), 40);
  EXPECT_EQ(ShadeIn(Pictures, 3), -1);
}

// A program folder that fills up in the middle of a shot keeps no half picture: the shot goes
// whole to the pictures folder.
TEST_F(Snapshots, AFullProgramFolderKeepsNoHalfPicture) {
  std::string why;
  auto small = TScopedMount::SmallDisk(Shots, 256 * 1024, why);
  if (!small) GTEST_SKIP() << why;
  Run(1, 80);
  EXPECT_EQ(ShadeOf(0), -1);  // -2 would be the half picture
  EXPECT_EQ(ShadeIn(Pictures, 0), 80);
}

// The pictures folder: what xdg-user-dir names, else what user-dirs.dirs names (when the tool is
// not there), else the user folder; a pictures folder that is the home folder is switched off.
TEST_F(Snapshots, ThePicturesFolderFollowsTheUsersDirectories) {
  const std::string home = Dir + "home";
  ForceDirectories(Dir + "bin");  // a PATH without the tool
  struct Case {
    std::string named;  // "": no user-dirs.dirs
    std::string expected;
  } cases[] = {
      {"$HOME/Pics", home + "/Pics/"},
      {Dir + "elsewhere/P", Dir + "elsewhere/P/"},
      {"$HOME/", UserDataDir},
      {"$HOME", UserDataDir},
      {"", UserDataDir},
  };
  const char* path = std::getenv("PATH");
  for (const std::string& searchPath : {std::string(path ? path : "/usr/bin:/bin"), Dir + "bin"}) {
    TScopedEnv onPath("PATH", searchPath);
    for (const Case& c : cases) {
      SCOPED_TRACE(searchPath + ": " + (c.named.empty() ? "no file" : c.named));
      DeleteFile(Dir + "config/user-dirs.dirs");
      if (!c.named.empty()) NamePictures(c.named);
      EXPECT_EQ(UserPicturesDir(), c.expected);
    }
  }
}

// A program that ignores SIGCHLD has its children reaped unseen, so the tool's exit status is
// lost: what it printed still names the folder, and a tool that prints nothing still falls back
// to user-dirs.dirs.
TEST_F(Snapshots, ThePicturesFolderLookupWorksWithSIGCHLDIgnored) {
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &old), 0);
  struct Case {
    std::string script;
    std::string expected;
  } cases[] = {
      {"#!/bin/sh\necho '" + Dir + "fromtool'\n", Dir + "fromtool/"},
      {"#!/bin/sh\nexit 1\n", Dir + "home/Pics/"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const std::string bin = Dir + "tool" + std::to_string(n++) + "/";  // each its own, never rewritten
    ForceDirectories(bin);
    WriteAll(bin + "xdg-user-dir", c.script);
    ASSERT_EQ(::chmod((bin + "xdg-user-dir").c_str(), 0700), 0);
    TScopedEnv onPath("PATH", bin);
    EXPECT_EQ(UserPicturesDir(), c.expected);
  }
  sigaction(SIGCHLD, &old, nullptr);
}

// The shot is written by the save worker, never on the frame: while the worker is busy with an
// earlier save, the frame has taken the shot and no file is there yet.
TEST_F(Snapshots, TheShotIsWrittenOffTheFrame) {
  // the held save's own: should the test end early, the worker still has it to wait on
  struct TGate {
    std::mutex Lock;
    std::condition_variable Opened;
    bool Open = false, WaitedOut = false;
  };
  const auto gate = std::make_shared<TGate>();
  {
    TDeferredSaves deferred;
    RunOrQueueSave([gate] {
      std::unique_lock<std::mutex> g(gate->Lock);
      // a wide watchdog: a frame that waits for the worker ends here instead of hanging
      gate->WaitedOut = !gate->Opened.wait_for(g, std::chrono::seconds(120), [&] { return gate->Open; });
    });
  }
  Run(1, 90, [&] {
    EXPECT_EQ(ShadeOf(0), -1);
    {
      std::lock_guard<std::mutex> g(gate->Lock);
      gate->Open = true;
    }
    gate->Opened.notify_all();
  });
  EXPECT_FALSE(gate->WaitedOut);
  EXPECT_EQ(ShadeOf(0), 90);
}

}  // namespace
