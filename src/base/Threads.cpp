/*
 * Implements the waitable event, the thread wrapper, the hand-off of calls to the main thread and
 * the serial job queue. TThread runs Execute on a std::thread and sets its Done event afterwards,
 * so a timed wait can give up before any join. Synchronize parks a stack item in a shared queue
 * until CheckSynchronize, on the main thread, runs it and marks it done. TSerialJobQueue's worker
 * sleeps on WakeUp, runs one job at a time off the lock and wakes Idle when the queue drains.
 */
#include "base/Threads.h"

#include <chrono>
#include <exception>
#include <vector>

void TEvent::SetEvent() {
  {
    std::lock_guard<std::mutex> g(M);
    State = true;
  }
  CV.notify_all();
}

void TEvent::ResetEvent() {
  std::lock_guard<std::mutex> g(M);
  State = false;
}

TWaitResult TEvent::WaitFor(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> l(M);
  auto ready = [this] { return State; };
  if (timeoutMs == INFINITE) CV.wait(l, ready);
  else if (!CV.wait_for(l, std::chrono::milliseconds(timeoutMs), ready)) return wrTimeout;
  // Every waiter wakes but rechecks State under M; with auto-reset the first to return clears it,
  // so one SetEvent releases one waiter and the rest sleep again.
  if (!Manual) State = false;
  return wrSignaled;
}

TThread::TThread(bool createSuspended) {
  if (!createSuspended) Start();
}

TThread::~TThread() { TerminateAndWait(); }

void TThread::Start() {
  if (StartedFlag) return;
  StartedFlag = true;
  Handle = std::thread([this] { Run(); });
}

void TThread::Run() {
  try {
    Execute();
  } catch (...) {
    // A thread's failure ends the thread only.
  }
  FinishedFlag = true;
  Done.SetEvent();
}

bool TThread::WaitFor(uint32_t timeoutMs) {
  if (!StartedFlag) return true;
  // Joining only after Done is signaled keeps a timed wait from blocking in join.
  if (Done.WaitFor(timeoutMs) != wrSignaled) return false;
  if (Handle.joinable()) Handle.join();
  return true;
}

bool TThread::TerminateAndWait(uint32_t timeoutMs) {
  Terminate();
  return WaitFor(timeoutMs);
}

namespace {
// Namespace-scope statics are set up before main, on the main thread.
const std::thread::id MainThreadId = std::this_thread::get_id();

struct TSyncItem {
  const std::function<void()>* Call;
  std::exception_ptr Error;
  bool Done = false;
};
std::mutex SyncLock;
std::condition_variable SyncQueued;
std::condition_variable SyncDone;
std::vector<TSyncItem*> SyncQueue;
}  // namespace

bool IsMainThread() { return std::this_thread::get_id() == MainThreadId; }

void Synchronize(const std::function<void()>& call) {
  if (IsMainThread()) {
    call();
    return;
  }
  // The item lives on this stack; the main thread writes to it only before setting Done, and this
  // call waits for that.
  TSyncItem item{&call, nullptr, false};
  {
    std::unique_lock<std::mutex> l(SyncLock);
    SyncQueue.push_back(&item);
    SyncQueued.notify_all();
    SyncDone.wait(l, [&] { return item.Done; });
  }
  if (item.Error) std::rethrow_exception(item.Error);
}

bool CheckSynchronize(uint32_t waitMs) {
  if (!IsMainThread()) return false;
  std::vector<TSyncItem*> items;
  {
    std::unique_lock<std::mutex> l(SyncLock);
    if (SyncQueue.empty() && waitMs > 0)
      SyncQueued.wait_for(l, std::chrono::milliseconds(waitMs), [] { return !SyncQueue.empty(); });
    // Taking the whole queue at once lets the calls run without SyncLock, so workers can queue
    // more meanwhile; those run at the next CheckSynchronize.
    items.swap(SyncQueue);
  }
  for (TSyncItem* it : items) {
    try {
      (*it->Call)();
    } catch (...) {
      it->Error = std::current_exception();
    }
    {
      // Done is set under SyncLock so a worker cannot check it and then sleep past the notice.
      std::lock_guard<std::mutex> g(SyncLock);
      it->Done = true;
    }
    SyncDone.notify_all();
  }
  return !items.empty();
}

bool TSerialJobQueue::Post(std::function<void()>&& job, bool wake) {
  {
    std::lock_guard<std::mutex> g(Lock);
    if (Stopping) return false;
    Jobs.push_back(std::move(job));
    StartThread();
  }
  if (wake) WakeUp.notify_all();
  return true;
}

void TSerialJobQueue::Start() {
  std::lock_guard<std::mutex> g(Lock);
  if (!Stopping) StartThread();
}

void TSerialJobQueue::Wake() {
  bool queued;
  {
    std::lock_guard<std::mutex> g(Lock);
    queued = !Jobs.empty();
  }
  if (queued) WakeUp.notify_all();
}

void TSerialJobQueue::WaitIdle() {
  std::unique_lock<std::mutex> g(Lock);
  if (!Jobs.empty()) WakeUp.notify_all();
  Idle.wait(g, [this] { return Jobs.empty() && !Busy; });
}

void TSerialJobQueue::Stop() {
  {
    std::lock_guard<std::mutex> g(Lock);
    Stopping = true;
  }
  WakeUp.notify_all();
  // std::thread::join on its own thread reports a deadlock, so on the worker only the flag is set.
  if (Thread.joinable() && Thread.get_id() != std::this_thread::get_id()) Thread.join();
}

void TSerialJobQueue::StartThread() {
  if (!Thread.joinable()) Thread = std::thread([this] { Run(); });
}

void TSerialJobQueue::Run() {
  std::unique_lock<std::mutex> g(Lock);
  for (;;) {
    // Held from a job's end until the worker sleeps: whoever sees the queue idle after a job
    // knows the worker waits for work.
    if (Jobs.empty()) Idle.notify_all();
    WakeUp.wait(g, [this] { return Stopping || !Jobs.empty(); });
    // The wait also passes for a queued job while Stopping, so every job posted before Stop runs
    // before the worker leaves.
    if (Jobs.empty()) return;  // stopping with nothing left
    std::function<void()> job = std::move(Jobs.front());
    Jobs.pop_front();
    // Busy covers the job's run off the lock, when Jobs may already be empty; without it WaitIdle
    // could return while the last job still runs.
    Busy = true;
    g.unlock();
    try {
      job();
    } catch (...) {
    }
    // Destroying the job before relocking keeps its captured objects' destructors off Lock; one
    // that posted again would otherwise block on the non-recursive mutex.
    job = nullptr;
    g.lock();
    Busy = false;
  }
}
