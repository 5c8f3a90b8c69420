#pragma once
// The version and system summary written into the trace log at start-up. The main window calls
// it once after opening its run; the version lines are not guarded, the summary never stops
// start-up.
#include <string>
#include <thread>
#include <vector>

// The summary's lines (or its one failure line), gathered on a worker thread from the moment
// this is made, so the window is built meanwhile; Lines() waits for the worker. The desktop mode
// is taken from the toolkit's screen first, on the calling (GUI) thread.
class TSystemSummary {
public:
  TSystemSummary();
  ~TSystemSummary();
  TSystemSummary(const TSystemSummary&) = delete;
  TSystemSummary& operator=(const TSystemSummary&) = delete;
  const std::vector<std::string>& Lines();

private:
  std::thread FWorker;
  std::vector<std::string> FLines;
};

// The version lines, "Retrieving system information...", then the summary's lines.
void LogSystemInfo(TSystemSummary& summary);
// The same with the summary StartSystemSummary started, else one gathered here and now.
void LogSystemInfo();
// Starts gathering the summary for the next LogSystemInfo (on the GUI thread, once the
// application object exists): the main window is built meanwhile.
void StartSystemSummary();
