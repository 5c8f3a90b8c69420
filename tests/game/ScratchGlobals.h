#pragma once
// A fixture for the game module over a scratch folder: the program's folders (XDG) point into
// the test's own folder; the test starts the module (InitGlobals) when it is ready. Afterwards
// the saves are waited for, the log closed, the module ended and the settings reset.
#include <gtest/gtest.h>

#include <string>

#include "engine/tools.h"
#include "game/KTGlobal.h"
#include "game/Options.h"
#include "game/SaveQueue.h"
#include "support/TestSupport.h"

struct ScratchGlobals : ::testing::Test {
  std::string Dir;
  void SetUp() override {
    Dir = TestDir();
    UseScratchXdg(Dir);
    UninstallDone = false;
  }
  void TearDown() override {
    WaitForSaves();
    SetLogFile("");
    DoneGlobals();
    ResetEnvironment(GameEnvironment);
    ClearScratchXdg();
  }
};
