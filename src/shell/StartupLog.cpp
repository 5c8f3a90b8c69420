/*
 * Gathers the system summary on a worker thread and writes it into the log after the version
 * lines. TSystemSummary starts its worker in the constructor, and both Lines and the destructor
 * join it, so FLines is read only once the worker has written it. StartSystemSummary keeps one
 * summary in Started; the parameterless LogSystemInfo takes it, leaving Started empty, or gathers
 * a fresh one on the spot. The desktop mode is told on the constructing thread before the worker
 * starts.
 */
#include "shell/StartupLog.h"

#include <QGuiApplication>
#include <QScreen>

#include <memory>
#include <string>

#include "base/Exceptions.h"
#include "base/SysUtils.h"
#include "engine/tools.h"
#include "platform/Screen.h"
#include "shell/VersInfo.h"
#include "sysinfo/SysInfo.h"

namespace {
std::string Numbers(const TVersionNumberInformation& v) {
  return Format("%d.%d.%d.%d", v.Major(), v.Minor(), v.Release(), v.Build());
}

// Every failure becomes a single log line, so gathering never throws into the caller.
std::vector<std::string> GatherSummary() {
  try {
    // processor, machine, display, media, memory, DirectX, operating system
    TSysInfo info(0x0C6B);
    info.SetExceptionMode(emSilent);
    info.Refresh();
    return SystemSummary(info);
  } catch (const std::exception& e) {
    return {std::string("Retrieving system information failed: ") + e.what()};
  } catch (...) {
    return {"Retrieving system information failed: unknown exception"};
  }
}

// The toolkit's screen, in bits of a stored pixel as a frame buffer holds it (a 24-bit X visual
// is stored in 32). Headless platforms have no screen of their own.
void TellDesktopMode() {
  // A non-GUI application has no screens, so the mode is left untold.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
  const QString platform = QGuiApplication::platformName();
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen || platform == "offscreen" || platform == "minimal") {
    SetKnownDesktopScreenMode(false, 0, 0, 0);
    return;
  }
  const QSize size = screen->size() * screen->devicePixelRatio();
  const int depth = screen->depth();
  // Depths above 16 count as 32; smaller ones round up to whole bytes: 24 gives 32, 15 gives
  // (15+7)/8*8 = 16, 8 gives 8.
  SetKnownDesktopScreenMode(true, size.width(), size.height(), depth > 16 ? 32 : (depth + 7) / 8 * 8);
}
}  // namespace

TSystemSummary::TSystemSummary() {
  TellDesktopMode();
  // The worker writes through `this`, so the destructor's join keeps it from outliving the object.
  FWorker = std::thread([this] { FLines = GatherSummary(); });
}

TSystemSummary::~TSystemSummary() {
  if (FWorker.joinable()) FWorker.join();
}

const std::vector<std::string>& TSystemSummary::Lines() {
  if (FWorker.joinable()) FWorker.join();
  return FLines;
}

void LogSystemInfo(TSystemSummary& summary) {
  {
    TdfsVersionInfoResource version;
    version.SetFilename("");
    Log("Company Name:" + version.GetVersionInfoString(viCompanyName), ltInfo);
    Log("File Version:" + Numbers(version.FileVersion), ltInfo);
    Log("Original Filename:" + version.GetVersionInfoString(viOriginalFilename), ltInfo);
    Log("Product Name:" + version.GetVersionInfoString(viProductName), ltInfo);
    Log("Product Version:" + Numbers(version.ProductVersion), ltInfo);
    Log("Comments:" + version.GetVersionInfoString(viComments), ltInfo);
    Log("Build Flags:" + version.GetBuildFlags(), ltInfo);
  }
  Log("Retrieving system information...", ltInfo);
  for (const std::string& line : summary.Lines()) Log(line, ltInfo);
}

namespace {
std::unique_ptr<TSystemSummary> Started;
}  // namespace

void StartSystemSummary() {
  if (!Started) Started = std::make_unique<TSystemSummary>();
}

void LogSystemInfo() {
  // Moved out, so a later call gathers anew instead of reusing a finished summary.
  std::unique_ptr<TSystemSummary> summary = std::move(Started);
  if (!summary) summary = std::make_unique<TSystemSummary>();
  LogSystemInfo(*summary);
}
