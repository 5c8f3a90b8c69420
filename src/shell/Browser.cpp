#include "shell/Browser.h"

#include <dlfcn.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QVBoxLayout>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/SysUtils.h"
#include "engine/Inet.h"
#include "engine/tools.h"
#include "shell/BrowserEngine.h"
#include "shell/StartSwitches.h"

namespace {
// The script heap of a page, in MB: far above what the game server's pages need.
constexpr int kScriptHeapMB = 512;

std::string& ModuleFile() {
  static std::string file;
  return file;
}

// The web engine will not run as root with its sandbox on: it ends the whole process.
bool EngineRefusesToRun() {
  if (geteuid() != 0) return false;
  const char* off = getenv("QTWEBENGINE_DISABLE_SANDBOX");
  const char* flags = getenv("QTWEBENGINE_CHROMIUM_FLAGS");
  return !(off && *off && std::strcmp(off, "0") != 0) && !(flags && std::strstr(flags, "--no-sandbox"));
}

// Beside the program (the build), then in the installed module folder relative to it.
std::vector<std::string> ModulePlaces() {
  std::vector<std::string> places;
  if (!ModuleFile().empty()) places.push_back(ModuleFile());
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    const std::string dir = ExtractFilePath(std::string(self, size_t(n)));
    places.push_back(dir + kBrowserModuleName);
    places.push_back(dir + KT_BROWSER_MODULE_RELDIR "/" + kBrowserModuleName);
  }
  return places;
}

bool ModuleFound() {
  for (const std::string& file : ModulePlaces())
    if (access(file.c_str(), F_OK) == 0) return true;
  return false;
}

TBrowserEngineMaker LoadModule() {
  // Loaded once for the run and never unloaded: the engine's threads stay.
  static TBrowserEngineMaker maker = [] {
    std::string errors;
    for (const std::string& file : ModulePlaces()) {
      if (access(file.c_str(), F_OK) != 0) continue;
      void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!module) {
        errors += std::string(" ") + dlerror() + ";";
        continue;
      }
      if (auto* entry = reinterpret_cast<TBrowserEngineMaker>(dlsym(module, kBrowserModuleEntry))) return entry;
      errors += " " + file + ": no entry;";
    }
    Log(std::string("Browser: the web engine's module (") + kBrowserModuleName +
            ") could not be loaded; the embedded browser stays off:" + (errors.empty() ? " not found" : errors),
        ltWarning);
    return TBrowserEngineMaker(nullptr);
  }();
  return maker;
}

const TBrowserHost kHost = {Log, LogPageNote, TextExcerpt};
}  // namespace

TBrowserArea::TBrowserArea(QWidget* parent) : QWidget(parent) {
  setObjectName("MainBrowser");
  setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (const char* mb = getenv("KESTRUNE_PAGE_MEMORY_MB"); mb && std::atoll(mb) > 0)
    MaxRendererBytes = MaxOwnGrowthBytes = int64_t(std::atoll(mb)) << 20;
}

TBrowserArea::~TBrowserArea() { delete FEngine; }

void TBrowserArea::SetEngineLimits() {
  // The engine's start sets this for the GL driver on the GUI thread while request threads read
  // the environment (proxy variables, the resolver's): a variable new then would move the whole
  // environment under them. Already there, it is only replaced in place.
  setenv("force_s3tc_enable", "true", 0);
  const char* flags = getenv("QTWEBENGINE_CHROMIUM_FLAGS");
  if (flags && *flags) return;  // the user's own
  const std::string own = "--js-flags=--max-old-space-size=" + std::to_string(kScriptHeapMB);
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", own.c_str(), 1);
}

void TBrowserArea::SetModuleFile(const std::string& path) { ModuleFile() = path; }

void TBrowserArea::PrepareWindow() {
  // Only X makes windows anew (the offscreen platform has no windows to see, and there the
  // toolkit cannot draw a window made this way).
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
  if (FEngine || FUnavailable || EngineRefusesToRun() || !ModuleFound()) return;
  MakeSharedGl();
  if (!QOpenGLContext::globalShareContext()) return;  // no GL here: the engine draws without it
  // Never shown: it only makes the window choose the GL surface when it is made.
  auto* surface = new QOpenGLWidget(this);
  surface->setObjectName("GlSurface");
  surface->hide();
}

void TBrowserArea::CreateView() {
  if (FEngine || FUnavailable) return;
  MakeSharedGl();  // the engine's library needs it as it loads
  if (EngineRefusesToRun()) {
    FUnavailable = true;
    Log("Browser: the web engine does not run as root unless QTWEBENGINE_DISABLE_SANDBOX=1 is set; "
        "the embedded browser stays off",
        ltWarning);
    return;
  }
  const TBrowserEngineMaker maker = LoadModule();
  FEngine = maker ? maker(kBrowserModuleVersion, this, &kHost) : nullptr;
  FUnavailable = !FEngine;
}

void TBrowserArea::Navigate(const std::string& url) {
  FLastURL = url;
  CreateView();
  if (FEngine) FEngine->Navigate(url);
}

QWebEngineView* TBrowserArea::View() const { return FEngine ? FEngine->View() : nullptr; }
std::string TBrowserArea::CurrentURL() const { return FEngine ? FEngine->CurrentURL() : std::string(); }
bool TBrowserArea::Loading() const { return FEngine && FEngine->Loading(); }
int64_t TBrowserArea::OwnIdleBytes() const { return FEngine ? FEngine->OwnIdleBytes() : -1; }
