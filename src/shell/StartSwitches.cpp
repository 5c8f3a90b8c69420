#include "shell/StartSwitches.h"

#include <sys/stat.h>
#include <xcb/xcb.h>

#include <cstdlib>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLoggingCategory>
#include <QOpenGLContext>
#include <QString>

#include "base/SysUtils.h"
#include "platform/VideoWindow.h"
#include "shell/VersInfo.h"

std::string UsageText(const std::string& program) {
  return "Usage: " + program + " [switch ...]\n"
         "  -uninstall  (first) deletes the player's settings, replays, levels and music cache; no window\n"
         "  /ip         plays one game at once; the program ends with it\n"
         "  /replay     shows the menu item \"Replay World's Best Game\"\n"
         "  -h, --help  prints this text\n"
         "  --version   prints the program's version\n"
         "The switches are read in any letter case.\n";
}

std::string VersionText() {
  TdfsVersionInfoResource version;
  version.SetFilename("");
  std::string name = version.GetVersionInfoString(viProductName);
  if (name.empty()) name = "Kestrune";
  const TVersionNumberInformation& v = version.FileVersion;
  if (!v.Valid()) return name + " (version unknown)\n";
  return name + " " + Format("%d.%d.%d.%d", v.Major(), v.Minor(), v.Release(), v.Build()) + "\n";
}

TInfoSwitches InfoSwitches(const std::string& program, const std::vector<std::string>& params) {
  TInfoSwitches r;
  for (const std::string& param : params) {
    const std::string p = LowerCase(param);  // switches are read in any letter case
    if (p == "-h") {
      r.Exit = true;
      r.Out = UsageText(program);
      return r;
    }
    if (p.rfind("--", 0) != 0) continue;
    r.Exit = true;
    if (p == "--help") {
      r.Out = UsageText(program);
    } else if (p == "--version") {
      r.Out = VersionText();
    } else {
      r.Code = 2;
      r.Err = program + ": unknown switch " + param + "\n" + UsageText(program);
    }
    return r;
  }
  return r;
}

namespace {
bool Set(const char* v) { return v && *v; }
xcb_connection_t* CheckConnection = nullptr;
}  // namespace

std::string MissingDisplay(const std::function<const char*(const char*)>& env,
                           const std::function<bool()>& xServerAnswers) {
  const char* platform = env("QT_QPA_PLATFORM");
  // Qt tries the platforms of a list in turn ("wayland;xcb"); a platform's options follow a colon
  std::vector<std::string> names;
  if (Set(platform)) {
    const std::string list = platform;
    for (size_t a = 0; a <= list.size();) {
      size_t b = list.find(';', a);
      if (b == std::string::npos) b = list.size();
      const std::string item = list.substr(a, b - a);
      names.push_back(item.substr(0, item.find(':')));
      a = b + 1;
    }
  } else {
    names = {"wayland", "xcb"};  // the desktop's own: whichever session is there
  }
  bool triedX = false;
  for (const std::string& name : names) {
    if (name == "xcb") {
      triedX = Set(env("DISPLAY"));
      if (triedX && xServerAnswers()) return {};
    } else if (name == "wayland" || name == "wayland-egl") {
      if (Set(env("WAYLAND_DISPLAY"))) return {};
    } else if (!name.empty()) {
      return {};  // offscreen, a frame buffer, VNC: no session needed
    }
  }
  const char* prefix = "Kestrune needs a graphical session: ";
  if (triedX) return prefix + std::string("the X display ") + env("DISPLAY") + " does not answer";
  return prefix + std::string("no display is set (DISPLAY or WAYLAND_DISPLAY)");
}

std::string MissingDisplay(const std::vector<std::string>& params) {
  std::string platform;
  for (size_t i = 0; i + 1 < params.size(); ++i)
    if (params[i] == "-platform") platform = params[i + 1];
  const auto env = [&platform](const char* name) -> const char* {
    if (!platform.empty() && std::string(name) == "QT_QPA_PLATFORM") return platform.c_str();
    return getenv(name);
  };
  return MissingDisplay(env, [] {
    // The same connection the toolkit makes next. It stays open until the toolkit has its own
    // (ReleaseDisplayCheck): a server whose last client leaves resets, and would refuse the
    // toolkit's connection meanwhile.
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c) != 0) {
      xcb_disconnect(c);
      return false;
    }
    ReleaseDisplayCheck();
    CheckConnection = c;
    return true;
  });
}

void ReleaseDisplayCheck() {
  if (CheckConnection) xcb_disconnect(CheckConnection);
  CheckConnection = nullptr;
}

namespace {
QtMessageHandler PreviousHandler = nullptr;
bool DropSandboxNote = false;

void QuietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // the program's own choice for root (see main), not news to the user at every start
  if (DropSandboxNote && message == QLatin1String("Sandboxing disabled by user.")) return;
  PreviousHandler(type, context, message);
}
}  // namespace

void QuietStartLogging(bool ownSandboxChoice) {
  DropSandboxNote = ownSandboxChoice;
  if (!PreviousHandler) PreviousHandler = qInstallMessageHandler(QuietHandler);
  // Rules of the user's own, in any of the toolkit's places, win.
  if (Set(getenv("QT_LOGGING_RULES")) || Set(getenv("QT_LOGGING_CONF"))) return;
  const char* config = getenv("XDG_CONFIG_HOME");
  const char* home = getenv("HOME");
  const std::string dir = Set(config) ? std::string(config) : std::string(Set(home) ? home : "") + "/.config";
  struct stat st;
  if (stat((dir + "/QtProject/qtlogging.ini").c_str(), &st) == 0) return;
  const char* rules = "qt.*.info=false;qt.*.debug=false";
  // the engine's helper processes read the environment; this process has read it already
  setenv("QT_LOGGING_RULES", rules, 1);
  QLoggingCategory::setFilterRules(QString::fromLatin1(rules).replace(';', '\n'));
}

// The toolkit's own setter of the context its windows' contexts share with (exported, declared
// in its private headers only).
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace {
bool OwnGlChoice = false;
}  // namespace

void StartGlChoice() {
  if (getenv("QT_XCB_GL_INTEGRATION")) return;  // the user's, even empty
  const QString plugin = QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                         QLatin1String("/xcbglintegrations/libqxcb-egl-integration.so");
  struct stat st;
  if (stat(plugin.toLocal8Bit().constData(), &st) != 0) return;
  setenv("QT_XCB_GL_INTEGRATION", "xcb_egl", 1);
  OwnGlChoice = true;
}

void EndGlChoice() {
  // replaced in place, not removed: other threads may read the environment by now; empty is
  // the toolkit's default
  if (OwnGlChoice) setenv("QT_XCB_GL_INTEGRATION", "", 1);
  // The game window's GL follows the way the toolkit's contexts were made (it falls back to GLX
  // where EGL does not work), unless the user chose for it.
  if (getenv("SDL_VIDEO_X11_FORCE_EGL")) return;
  QOpenGLContext* shared = QOpenGLContext::globalShareContext();
  if (shared && shared->nativeInterface<QNativeInterface::QEGLContext>()) {
    TPlatformHints hints;
    hints.X11ForceEgl = true;
    SetPlatformHints(hints);
  }
}

void MakeSharedGl() {
  static bool done = false;
  if (done) return;
  done = true;
  if (!QOpenGLContext::globalShareContext() && QCoreApplication::instance()) {
    auto* shared = new QOpenGLContext(QCoreApplication::instance());
    shared->setFormat(QSurfaceFormat::defaultFormat());
    if (shared->create()) {
      qt_gl_set_global_share_context(shared);
      QObject::connect(shared, &QObject::destroyed, [] { qt_gl_set_global_share_context(nullptr); });
    } else {
      delete shared;  // no GL here: the engine draws without it
    }
  }
  EndGlChoice();
}
