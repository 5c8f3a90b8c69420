#pragma once
// What the program settles before anything else runs: the switches that only print (--help,
// --version), a display to show its window on, and a quiet terminal. None of it needs the data
// folders, the single-instance lock or the log.
#include <functional>
#include <string>
#include <vector>

// The usage text: every switch on a line of its own with what it does.
std::string UsageText(const std::string& program);
// "Kestrune" and the program's version from its version resource (the one the About box shows).
std::string VersionText();

// The outcome of the printing switches for the parameters after the program's name.
struct TInfoSwitches {
  bool Exit = false;  // the program ends here with Code
  int Code = 0;
  std::string Out, Err;  // what goes to stdout and stderr
};
// The first of "-h", "--help" and "--version", in any letter case, decides; any other parameter
// beginning with "--" is an unknown switch (usage on stderr, code 2). The program's own switches
// ("-uninstall", "/ip", "/replay") and Qt's single-dash ones pass untouched.
TInfoSwitches InfoSwitches(const std::string& program, const std::vector<std::string>& params);

// Why no window can be shown in this environment, in one line; empty when one can. `env` reads a
// variable (null when unset); `xServerAnswers` tries the X display named by DISPLAY.
std::string MissingDisplay(const std::function<const char*(const char*)>& env,
                           const std::function<bool()>& xServerAnswers);
// The same for the process's own environment and the real X server; Qt's own switch
// "-platform NAME" among the parameters stands before QT_QPA_PLATFORM.
std::string MissingDisplay(const std::vector<std::string>& params);
// Closes the X connection MissingDisplay opened; once the toolkit has its own.
void ReleaseDisplayCheck();

// The toolkit's and the web engine's information and debug chatter stays out of the terminal on a
// normal start, unless the user chose logging rules of their own; warnings and errors still show.
// `ownSandboxChoice`: the program turned the engine's sandbox off itself (root), so the engine's
// note on it is no news.
void QuietStartLogging(bool ownSandboxChoice);

// The window system's GL through EGL rather than GLX, unless the user chose: the GLX path costs
// the making of the contexts the web engine shares about a fifth more. Only where the toolkit
// has the EGL integration (the toolkit falls back to GLX where EGL does not work).
// `StartGlChoice` before the application object (and any other thread), `EndGlChoice` once the
// toolkit has made its first context: the programs the menu starts (a desktop browser) get the
// toolkit's own default again, and the game window's GL goes the way the toolkit's went (a GLX
// context beside the toolkit's EGL ones cannot be made).
void StartGlChoice();
void EndGlChoice();
// Makes the context the web engine's contexts share, when the application object made none
// (the menu's window needs no GL, so its start loads no GL driver), then ends the GL choice.
// Once, on the GUI thread, before the web engine is loaded.
void MakeSharedGl();
