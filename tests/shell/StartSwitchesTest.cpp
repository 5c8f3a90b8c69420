// The switches that only print and the display check made before the toolkit starts.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "shell/StartSwitches.h"

// Each row gives the parameters to InfoSwitches and expects its exit flag, code and parts of its
// output. A whole "--" switch or -h ends the run in any letter case, and the first such switch
// decides. Help and version give code 0 on stdout. An unknown one gives code 2 and names the
// switch as written, with the usage on stderr; "--" itself counts as unknown.
TEST(StartSwitches, OnlyTheDoubleDashSwitchesEndTheProgram) {
  struct Case {
    std::vector<std::string> params;
    bool exit;
    int code;
    const char* out;  // a part of stdout ("" = empty)
    const char* err;  // a part of stderr ("" = empty)
  } cases[] = {
      {{}, false, 0, "", ""},
      {{"-uninstall"}, false, 0, "", ""},
      {{"/IP", "/replay"}, false, 0, "", ""},
      {{"-platform", "offscreen", "-style", "fusion"}, false, 0, "", ""},  // the toolkit's own
      {{"--help"}, true, 0, "Usage: kestrune", ""},
      {{"/ip", "--help", "--bogus"}, true, 0, "  /replay ", ""},  // the first decides
      {{"--version"}, true, 0, KT_PROGRAM_VERSION, ""},
      {{"--bogus"}, true, 2, "", "unknown switch --bogus\nUsage: kestrune"},
      {{"--", "--help"}, true, 2, "", "unknown switch --\n"},
      {{"--HELP"}, true, 0, "Usage: kestrune", ""},  // any letter case, as the others
      {{"--Version"}, true, 0, KT_PROGRAM_VERSION, ""},
      {{"-h"}, true, 0, "Usage: kestrune", ""},
      {{"/replay", "-H"}, true, 0, "Usage: kestrune", ""},
      {{"-help"}, false, 0, "", ""},  // only whole parameters
      {{"--helpx"}, true, 2, "", "unknown switch --helpx\n"},
      {{"--Bogus"}, true, 2, "", "unknown switch --Bogus\n"},  // named as given
  };
  for (const Case& c : cases) {
    std::string name;
    // Joins the parameters, each followed by a space, so a failing row is named in the trace;
    // {"--", "--help"} becomes "-- --help ".
    for (const std::string& p : c.params) name += p + " ";
    SCOPED_TRACE(name);
    const TInfoSwitches r = InfoSwitches("kestrune", c.params);
    EXPECT_EQ(r.Exit, c.exit);
    EXPECT_EQ(r.Code, c.code);
    // A non-empty expectation only has to appear somewhere in the text, so the usage can grow. An
    // empty one demands no output at all.
    if (*c.out) EXPECT_NE(r.Out.find(c.out), std::string::npos) << r.Out;
    else EXPECT_EQ(r.Out, "");
    if (*c.err) EXPECT_NE(r.Err.find(c.err), std::string::npos) << r.Err;
    else EXPECT_EQ(r.Err, "");
  }
}

// Searching for a newline, two spaces, the switch and a space makes each switch open its own
// indented line and stand whole. "-h," checks that -h is written with a comma after it.
TEST(StartSwitches, TheUsageNamesEverySwitchOnALineOfItsOwn) {
  const std::string usage = UsageText("kestrune");
  for (const char* sw : {"-uninstall", "/ip", "/replay", "-h,", "--version"})
    EXPECT_NE(usage.find("\n  " + std::string(sw) + " "), std::string::npos) << sw;
  // The version text is the product name, the compiled-in version and a single newline, nothing
  // more.
  EXPECT_EQ(VersionText(), "Kestrune " KT_PROGRAM_VERSION "\n");
}

// MissingDisplay returns "" when a window can show, else one line giving the reason. The first
// entry of QT_QPA_PLATFORM that is usable wins, and its options after ':' are ignored. offscreen
// and vnc need no display, and xcb needs DISPLAY with an X server that answers. Wayland, as named
// or as wayland-egl, needs WAYLAND_DISPLAY. With no platform set, either variable will do.
TEST(StartSwitches, AWindowNeedsADisplayThePlatformCanReach) {
  struct Case {
    std::map<std::string, std::string> env;
    bool xAnswers;
    bool shows;
    const char* says;  // a part of the line when it cannot
  } cases[] = {
      {{}, true, false, "no display is set"},
      {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, true, false, "no display is set"},
      {{{"DISPLAY", ":5"}}, true, true, ""},
      {{{"DISPLAY", ":5"}}, false, false, "the X display :5 does not answer"},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, false, true, ""},
      {{{"QT_QPA_PLATFORM", "offscreen"}}, false, true, ""},
      {{{"QT_QPA_PLATFORM", "vnc:size=800x600"}}, false, true, ""},
      {{{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "wayland-0"}}, true, false, "no display is set"},
      {{{"QT_QPA_PLATFORM", "xcb:nograb"}, {"DISPLAY", ":1"}}, true, true, ""},
      // a platform's options never make it another platform
      {{{"QT_QPA_PLATFORM", "xcb:nograb"}, {"DISPLAY", ":1"}}, false, false, "the X display :1 does not answer"},
      {{{"QT_QPA_PLATFORM", "xcb:nograb"}, {"WAYLAND_DISPLAY", "wayland-0"}}, true, false, "no display is set"},
      {{{"QT_QPA_PLATFORM", "wayland:nodecor"}, {"DISPLAY", ":1"}}, true, false, "no display is set"},
      {{{"QT_QPA_PLATFORM", "wayland-egl"}, {"DISPLAY", ":1"}}, true, false, "no display is set"},
      {{{"QT_QPA_PLATFORM", "wayland-egl"}, {"WAYLAND_DISPLAY", "wayland-0"}}, false, true, ""},
      {{{"QT_QPA_PLATFORM", "wayland-egl:x=1;xcb:y=2"}, {"DISPLAY", ":1"}}, true, true, ""},
      {{{"QT_QPA_PLATFORM", "wayland"}, {"DISPLAY", ":1"}}, true, false, "no display is set"},
      {{{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":1"}}, true, true, ""},
      {{{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":1"}}, false, false, "does not answer"},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const auto& [k, v] : c.env) name += k + "=" + v + " ";
    SCOPED_TRACE(name + (c.xAnswers ? "(X answers)" : "(X silent)"));
    // Counts the X probes, so rows without DISPLAY can prove the server was never contacted.
    int asked = 0;
    const std::string line = MissingDisplay(
        [&](const char* n) -> const char* {
          const auto it = c.env.find(n);
          // An unset variable comes back as nullptr, the way getenv reports it.
          return it == c.env.end() ? nullptr : it->second.c_str();
        },
        [&] {
          ++asked;
          return c.xAnswers;
        });
    if (c.shows) {
      EXPECT_EQ(line, "");
    } else {
      EXPECT_NE(line.find(c.says), std::string::npos) << line;
      // rfind from position 0 only matches at the start, so the line must open with this text.
      EXPECT_EQ(line.rfind("Kestrune needs a graphical session", 0), 0u) << line;
      // The reason must fit on one line.
      EXPECT_EQ(line.find('\n'), std::string::npos);
    }
    // the server is asked only where there is one to ask
    if (c.env.count("DISPLAY") == 0) {
      EXPECT_EQ(asked, 0);
    }
  }
}
