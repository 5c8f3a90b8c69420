#include "game/SaveQueue.h"

#include <unistd.h>

#include <cstdlib>

#include "base/Threads.h"

namespace {

class TSaveWorker {
public:
  // The queue is written out before the program ends. A forked child that exits has neither the
  // thread nor the right to write its parent's saves: it leaves everything as it is.
  void Stop() {
    if (getpid() == Owner) Jobs.Stop();
  }

  // Queued while saves are deferred; the worker is woken when the last guard ends (Release) or
  // someone waits, so that the steps themselves do not pay for waking a thread. Past the
  // worker's end a save is written at once, never dropped.
  void Queue(std::function<void()> save) {
    if (!Jobs.Post(std::move(save), false)) save();
  }

  void Wait() { Jobs.WaitIdle(); }

  // A guard begins: the thread is started here, before the steps, rather than by the first save.
  void Hold() {
    if (Deferring++ == 0) Jobs.Start();
  }
  // A guard ends: the last one wakes the worker for what the steps queued.
  void Release() {
    if (--Deferring == 0) Jobs.Wake();
  }

  int Deferring = 0;  // guards standing; touched by the game's thread only

private:
  TSerialJobQueue Jobs;
  const pid_t Owner = getpid();
};

// Never destroyed: a child forked while the thread waits would hang destroying its condition
// variables. The owning process stops the worker at exit instead.
TSaveWorker& Worker() {
  static TSaveWorker* worker = [] {
    auto* w = new TSaveWorker;
    std::atexit([] { Worker().Stop(); });
    return w;
  }();
  return *worker;
}

}  // namespace

void RunOrQueueSave(std::function<void()> save) {
  TSaveWorker& w = Worker();
  if (w.Deferring > 0) {
    w.Queue(std::move(save));
    return;
  }
  w.Wait();  // an earlier queued save must not land after this one
  save();
}

void WaitForSaves() { Worker().Wait(); }

TDeferredSaves::TDeferredSaves() { Worker().Hold(); }
TDeferredSaves::~TDeferredSaves() { Worker().Release(); }
