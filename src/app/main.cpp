// Kestrune start-up: the module start-up ("-uninstall", the hosts-list thread), the
// single-instance guard, then the menu window and the options window, and the message loop.
#include <QApplication>
#include <QClipboard>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/SysUtils.h"
#include "base/Win1252.h"
#include "game/AppIcon.h"
#include "game/KTGlobal.h"
#include "platform/ShellServices.h"
#include "platform/VideoWindow.h"
#include "shell/FocusReturn.h"
#include "shell/MenuServices.h"
#include "shell/QuitSignals.h"
#include "shell/StartSwitches.h"
#include "shell/StartupLog.h"
#include "shell/frmMain.h"
#include "shell/frmOptions.h"

namespace {
// Message boxes (plain text: they may carry server or file text) and the clipboard of the
// desktop for the layers below the shell.
void InstallShellHooks() {
  InstallShellApplication();
  SetClipboardHook([](const std::string& text) {
    QClipboard* clipboard = QApplication::clipboard();
    if (!clipboard) return false;
    clipboard->setText(QString::fromStdString(Cp1252ToUtf8(text)));
    return true;
  });
}
}  // namespace

int main(int argc, char** argv) {
  // What only prints, and a start that cannot show a window, end here: no folders made, no lock,
  // no log.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const TInfoSwitches info = InfoSwitches("kestrune", args);
  if (info.Exit) {
    std::fputs(info.Out.c_str(), stdout);
    std::fputs(info.Err.c_str(), stderr);
    return info.Code;
  }
  const bool uninstall = !args.empty() && LowerCase(args[0]) == "-uninstall";
  if (!uninstall) {
    const std::string missing = MissingDisplay(args);
    if (!missing.empty()) {
      std::fprintf(stderr, "%s\n", missing.c_str());
      return 1;
    }
  }
  // The web engine's sandbox cannot work for root and the engine would end the process; our
  // pages come only from the game's own site, so root runs it without one unless told otherwise.
  const bool ownSandboxChoice = geteuid() == 0 && !getenv("QTWEBENGINE_DISABLE_SANDBOX");
  if (ownSandboxChoice) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  QuietStartLogging(ownSandboxChoice);  // before any other thread reads the environment
  // The program's own signal handlers below close the menu the normal way; the game window
  // belongs to the menu's desktop entry: the class Qt gives the menu's windows (X11), the
  // entry's id (Wayland).
  TPlatformHints hints;
  hints.KeepSignalHandlers = true;
  hints.WindowClass = "Kestrune";
  hints.AppId = kAppId;
  SetPlatformHints(hints);
  TBrowserArea::SetEngineLimits();  // before any other thread reads the environment
  InitGlobals(argc > 1 ? argv[1] : "");
  if (UninstallDone) {
    DoneGlobals();
    return 0;
  }
  int result = 0;
  {
    // The embedded browser draws with OpenGL and shares its contexts with the window's: the
    // context they share is made when the browser is first created, after the window shows (a
    // window without GL starts without loading the GL driver).
    // Qt would store the compiled shaders of the window's GL composition with an fsync on the
    // GUI thread at the first start: on a busy disk the menu stops painting for seconds. The few
    // shaders compile in milliseconds each start.
    QApplication::setAttribute(Qt::AA_DisableShaderDiskCache);
    StartGlChoice();  // ended by the browser area's MakeSharedGl
    QApplication app(argc, argv);
    ReleaseDisplayCheck();
    InstallShellHooks();
    InstallFocusReturn();
    InstallQuitSignals();
    CheckSingleInstance();
    StartSystemSummary();  // gathered while the window is built
    QStringList params = QApplication::arguments();
    if (!params.isEmpty()) params.removeFirst();
    {
      TfrmMain frmMain(params);
      // the options window gets the Direct3D object from the main window when it is first needed
      TfrmGameOptions frmGameOptions(nullptr, &frmMain);
      frmMain.SetOptionsWindow(&frmGameOptions);
      SetQuitSignalsWindow(&frmMain);
      frmMain.show();
      result = app.exec();
    }  // the settings are saved and the log's run is ended here, still under the handlers
    RemoveQuitSignals();
  }
  DoneGlobals();
  return result;
}
