/*
 * Runs a blocking request on a worker thread while the calling GUI thread keeps processing events,
 * then raises the worker's exception on the GUI thread. Every run registers its runner's cancel
 * flag in the shared Active list for as long as it lasts, which is what Busy and CancelAll read.
 * The runner's cancel and stop flags are shared pointers handed to the worker, which installs them
 * as its thread's flags only while the request runs.
 */
#include "shell/RequestRunner.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

#include "engine/Inet.h"

namespace {
// GUI thread only: the cancel flags of the requests in progress.
std::vector<std::atomic<bool>*>& Active() {
  static std::vector<std::atomic<bool>*> active;
  return active;
}

// Shared by the worker and the waiting GUI thread; the worker stores Error before it sets Done,
// and Error is read only after the join.
struct TRequestState {
  std::atomic<bool> Done{false};
  std::exception_ptr Error;
};
}  // namespace

TRequestRunner::TRequestRunner()
    : FCancel(std::make_shared<std::atomic<bool>>(false)), FStop(std::make_shared<std::atomic<bool>>(false)) {}

TRequestRunner::~TRequestRunner() = default;

void TRequestRunner::Cancel() { *FCancel = true; }
void TRequestRunner::Stop() { *FStop = true; }
void TRequestRunner::Reset() {
  *FCancel = false;
  *FStop = false;
}

bool TRequestRunner::Busy() { return !Active().empty(); }

void TRequestRunner::CancelAll() {
  for (std::atomic<bool>* flag : Active()) *flag = true;
}

void TRequestRunner::Run(const std::function<void()>& request) {
  // An already cancelled runner raises before any thread starts or any flag is registered.
  if (*FCancel) throw ERequestCancelled("The request was cancelled");
  std::shared_ptr<std::atomic<bool>> cancel = FCancel;  // outlives a runner freed meanwhile
  std::shared_ptr<std::atomic<bool>> stop = FStop;
  auto state = std::make_shared<TRequestState>();
  Active().push_back(cancel.get());
  // `request` is captured by reference, which holds because Run joins the worker before it
  // returns.
  std::thread worker([&request, state, cancel, stop] {
    SetThreadCancelFlag(cancel.get());
    SetThreadStopFlag(stop.get());
    try {
      request();
    } catch (...) {
      state->Error = std::current_exception();
    }
    SetThreadCancelFlag(nullptr);
    SetThreadStopFlag(nullptr);
    state->Done = true;
    // wakes the GUI thread's wait below
    if (QCoreApplication* app = QCoreApplication::instance())
      QMetaObject::invokeMethod(app, [] {}, Qt::QueuedConnection);
  });
  // Without an application object no events can be processed, so the join below simply blocks.
  if (QCoreApplication::instance()) {
    while (!state->Done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  worker.join();
  auto& active = Active();
  // The flag was pushed above, so find always hits; nested runs of one runner push the same
  // pointer twice and each removes one.
  active.erase(std::find(active.begin(), active.end(), cancel.get()));
  if (!state->Error) return;
  // While cancelled, any failure is reported as ERequestCancelled, so callers see a single kind of
  // error for an aborted transfer.
  if (*cancel) {
    try {
      std::rethrow_exception(state->Error);
    } catch (const ERequestCancelled&) {
      throw;
    } catch (...) {
      throw ERequestCancelled("The request was cancelled");
    }
  }
  std::rethrow_exception(state->Error);
}
