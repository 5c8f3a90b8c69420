// The player's data stays the player's: the folders the program makes are the user's only, and
// so are the settings (they hold the e-mail address), the replays and the trace log, whatever
// the umask allows. Folders that were there keep their modes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/SysUtils.h"
#include "engine/tools.h"
#include "game/KTGlobal.h"
#include "game/Options.h"
#include "game/GameWindow.h"
#include "game/ReplayPack.h"
#include "game/SaveQueue.h"
#include "game/UserFiles.h"
#include "ScratchGlobals.h"
#include "support/TestSupport.h"

namespace {

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0xFFFFFFFFu;
  return st.st_mode & 07777;
}

struct PrivateFiles : ScratchGlobals {
  mode_t OldMask = 0;
  void SetUp() override {
    OldMask = ::umask(022);  // a usual umask: it would leave new files readable by everyone
    ScratchGlobals::SetUp();
  }
  void TearDown() override {
    ScratchGlobals::TearDown();
    ::umask(OldMask);
  }
};

TEST_F(PrivateFiles, NewFoldersAreTheUsersOnlyAndExistingOnesKeepTheirModes) {
  struct Case {
    const char* Name;
    std::vector<std::string> Existing;  // made 0755 before the start
  };
  const Case cases[] = {
      {"nothing there", {}},
      {"the base folders there", {"data", "cache"}},
      {"the maker's folders there", {"data", "data/Orvalent", "cache", "cache/Orvalent"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string root = TestDir();  // afresh for each case
    UseScratchXdg(root);
    for (const std::string& d : c.Existing) {
      ASSERT_EQ(::mkdir((root + d).c_str(), 0755), 0) << d;
      ASSERT_EQ(::chmod((root + d).c_str(), 0755), 0) << d;
    }
    InitGlobals("");
    EXPECT_EQ(UserDataDir, root + "data/Orvalent/QV/");
    EXPECT_EQ(CommonDataDir, root + "cache/Orvalent/");
    for (const char* d : {"data", "data/Orvalent", "data/Orvalent/QV", "cache", "cache/Orvalent"}) {
      bool existed = false;
      for (const std::string& e : c.Existing) existed = existed || e == d;
      EXPECT_EQ(ModeOf(root + d), existed ? 0755u : 0700u) << d;
    }
    DoneGlobals();
  }
}

TEST_F(PrivateFiles, SettingsReplaysAndLogAreTheUsersOnly) {
  InitGlobals("");
  const std::string user = UserDataDir;
  // an env.dat an older version left readable by all is tightened by the next save
  WriteAll(user + "env.dat", "old");
  ASSERT_EQ(::chmod((user + "env.dat").c_str(), 0644), 0);

  SetLogFile(user + "qv.log");
  LogBegin();
  Log("a line", ltInfo);

  ResetEnvironment(GameEnvironment);
  GameEnvironment.Email = "player@example.org";
  SaveSettings();

  {
    TReplayPack pack(user + kLastReplayName);
    TReplayLevelRecord r;
    r.LevelNumber = 1;
    r.Input.AddInput(1);
    pack.AddReplay(1, [&](TStream& s) { r.WriteToStream(s); });
  }
  CopyBestReplay(user + kLastReplayName, user + "mybest.gmp");
  SaveWindowPlacement(TWindowPlacement{});
  WaitForSaves();
  LogEnd();

  for (const std::string& f : {std::string("env.dat"), std::string(kLastReplayName), std::string("mybest.gmp"),
                               std::string("qv.log"), std::string(kWindowPlacementFileName)}) {
    ASSERT_TRUE(FileExists(user + f)) << f;
    EXPECT_EQ(ModeOf(user + f), 0600u) << f;
  }
}

}  // namespace
