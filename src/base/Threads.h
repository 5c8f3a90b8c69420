#pragma once
// Thread, critical section and event wrappers in the shape the Parts use them.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Re-entrant lock (a thread may enter it again while it holds it).
class TCriticalSection {
public:
  void Enter() { M.lock(); }
  void Leave() { M.unlock(); }
  bool TryEnter() { return M.try_lock(); }
  // std lock interface, so std::lock_guard<TCriticalSection> works.
  void lock() { M.lock(); }
  void unlock() { M.unlock(); }

private:
  std::recursive_mutex M;
};

enum TWaitResult { wrSignaled, wrTimeout };
constexpr uint32_t INFINITE = 0xFFFFFFFFu;

class TEvent {
public:
  explicit TEvent(bool manualReset = true, bool initialState = false)
      : Manual(manualReset), State(initialState) {}
  void SetEvent();
  void ResetEvent();
  TWaitResult WaitFor(uint32_t timeoutMs = INFINITE);

private:
  std::mutex M;
  std::condition_variable CV;
  bool Manual;
  bool State;
};

// A thread running Execute(). Created suspended or started at once. A derived class must call
// TerminateAndWait() in its own destructor, before its members go away. The object must outlive
// its thread: one that may stay blocked (a network call) is waited for with a time-out and, if
// it has not ended, deliberately left alive until the process exits.
class TThread {
public:
  explicit TThread(bool createSuspended = true);
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  void Start();  // starts a suspended thread once; later calls do nothing
  void Resume() { Start(); }
  void Terminate() { TerminatedFlag = true; }
  bool Terminated() const { return TerminatedFlag; }
  bool Finished() const { return FinishedFlag; }
  bool Started() const { return StartedFlag; }
  // Waits for Execute to return; false when the time-out ran out first.
  bool WaitFor(uint32_t timeoutMs = INFINITE);
  // Terminate, then wait; false (thread still running, object still needed) after the time-out.
  bool TerminateAndWait(uint32_t timeoutMs = INFINITE);

protected:
  virtual void Execute() = 0;

private:
  void Run();
  std::thread Handle;
  std::atomic<bool> TerminatedFlag{false};
  std::atomic<bool> FinishedFlag{false};
  bool StartedFlag = false;
  TEvent Done{true, false};
};

// Hand-off to the main (GUI) thread, as the class library's Synchronize: a worker's call waits
// in a queue until the main thread runs CheckSynchronize (from its idle processing), and the
// worker blocks until the call has run; an exception of the call is raised again in the worker.
// Called on the main thread, the call runs at once.
bool IsMainThread();
void Synchronize(const std::function<void()>& call);
// Main thread only: runs every queued call; waits up to waitMs for one when none is queued.
// True when any call ran.
bool CheckSynchronize(uint32_t waitMs = 0);

// One worker thread that runs jobs one at a time, in the order they were posted. The thread
// starts with the first job (or Start). A job reports its own failure: an exception it lets out
// is dropped, and the worker goes on. A job is destroyed on the worker, off the queue's lock.
class TSerialJobQueue {
public:
  TSerialJobQueue() = default;
  ~TSerialJobQueue() { Stop(); }
  TSerialJobQueue(const TSerialJobQueue&) = delete;
  TSerialJobQueue& operator=(const TSerialJobQueue&) = delete;

  // Queues the job and wakes the worker, or, with `wake` false, leaves it asleep until Wake or
  // WaitIdle (a caller that queues often and wakes the thread once). False, with `job` left to
  // the caller, once Stop has begun.
  bool Post(std::function<void()>&& job, bool wake = true);
  void Start();  // the thread, now, so that the first job does not pay for it
  void Wake();   // the worker, when anything is queued
  // Wakes the worker for what is queued and waits until nothing is queued or running. After a
  // job ran, the worker is then back waiting for work.
  void WaitIdle();
  // Runs what is queued, then ends the thread; later posts are refused. Called on the worker
  // (a job that ends the program) it only refuses them.
  void Stop();

private:
  void Run();
  void StartThread();  // under Lock

  std::mutex Lock;
  std::condition_variable WakeUp, Idle;
  std::deque<std::function<void()>> Jobs;
  bool Busy = false;
  bool Stopping = false;
  std::thread Thread;
};
