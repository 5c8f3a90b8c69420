#pragma once
// What a headless game window needs around it: SDL's offscreen video and dummy audio, a user
// and a common folder of the test's own, a trace log, default settings with the desktop window
// chosen, and the options dialog over the Direct3D enumeration (which finds the device).
#include <cstdlib>
#include <memory>
#include <string>

#include "base/SysUtils.h"
#include "engine/tools.h"
#include "engine/zrD3D.h"
#include "game/KTGlobal.h"
#include "game/Options.h"
#include "game/OptionsDialog.h"
#include "support/TestSupport.h"

struct TGameWindowSetup {
  std::string Dir;
  std::unique_ptr<TzrD3D8> D3D;
  std::unique_ptr<TGameOptionsDialog> Options;

  void SetUp() {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    Dir = TestDir();
    UserDataDir = Dir;
    CommonDataDir = Dir + "common/";
    ForceDirectories(CommonDataDir);
    SetLogFile(Dir + "qv.log");
    ResetSettings();
    GameEnvironment.DisplayMode = dmWindow;
    D3D = std::make_unique<TzrD3D8>();
    Options = std::make_unique<TGameOptionsDialog>(D3D.get());
    Options->FormCreate();  // loads the (missing) settings: the defaults
    GameEnvironment.DisplayMode = dmWindow;
  }
  void TearDown() {
    Options.reset();
    D3D.reset();
    SetLogFile("");
  }
};
