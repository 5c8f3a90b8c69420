#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/SysUtils.h"
#include "base/Threads.h"
#include "support/TestSupport.h"

namespace {
class Counter : public TThread {
public:
  Counter() : TThread(true) {}
  ~Counter() override { TerminateAndWait(); }
  std::atomic<int> Loops{0};

protected:
  void Execute() override {
    while (!Terminated()) {
      ++Loops;
      Sleep(1);
    }
  }
};

class Blocker : public TThread {
public:
  explicit Blocker(TEvent& e) : TThread(true), Gate(e) {}
  ~Blocker() override { TerminateAndWait(); }
  TEvent& Gate;

protected:
  void Execute() override { Gate.WaitFor(); }
};
}  // namespace

TEST(Threads, SuspendedThreadStartsOnceAndStopsOnTerminate) {
  Counter c;
  Sleep(20);
  EXPECT_EQ(c.Loops, 0);
  c.Start();
  c.Start();
  WithWatchdog(120, [&] {  // a thread that never runs would hang here
    while (c.Loops < 3) Sleep(1);
  });
  EXPECT_TRUE(c.TerminateAndWait(60000));  // false only for a thread that will not end
  EXPECT_TRUE(c.Finished());
}

TEST(Threads, WaitForTimesOutThenSucceeds) {
  TEvent gate(true, false);
  Blocker b(gate);
  b.Start();
  EXPECT_FALSE(b.WaitFor(30));
  gate.SetEvent();
  EXPECT_TRUE(b.WaitFor(60000));  // a hang guard: it ends at once
}

TEST(Threads, AutoResetEventReleasesOneWait) {
  TEvent e(false, true);
  EXPECT_EQ(e.WaitFor(0), wrSignaled);
  EXPECT_EQ(e.WaitFor(10), wrTimeout);
  TEvent m(true, true);
  EXPECT_EQ(m.WaitFor(0), wrSignaled);
  EXPECT_EQ(m.WaitFor(0), wrSignaled);
  m.ResetEvent();
  EXPECT_EQ(m.WaitFor(5), wrTimeout);
}

// The serial queue: jobs in order on one thread other than the caller's, a throwing job does not
// end the worker, a job is destroyed on the worker, Stop runs what is queued and later posts are
// handed back.
TEST(Threads, SerialJobQueueRunsJobsInOrderUntilStopped) {
  std::vector<int> order;
  std::thread::id ranOn, freedOn;
  TEvent gate;
  {
    TSerialJobQueue q;
    ASSERT_TRUE(q.Post([&] { gate.WaitFor(); }));  // holds the worker while the rest is queued
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(q.Post([&order, i] { order.push_back(i); }, i == 3));
    ASSERT_TRUE(q.Post([] { throw std::runtime_error("a failed job"); }));
    auto noted = std::shared_ptr<int>(new int(0), [&freedOn](int* p) {
      freedOn = std::this_thread::get_id();
      delete p;
    });
    ASSERT_TRUE(q.Post([&ranOn, noted] { ranOn = std::this_thread::get_id(); }));
    noted.reset();
    ASSERT_TRUE(q.Post([&order] { order.push_back(4); }));
    EXPECT_TRUE(order.empty());
    gate.SetEvent();
    q.WaitIdle();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_NE(ranOn, std::this_thread::get_id());
    EXPECT_EQ(freedOn, ranOn);

    ASSERT_TRUE(q.Post([&order] { order.push_back(5); }, false));
    q.Stop();
    EXPECT_EQ(order.back(), 5);
    std::function<void()> late = [&order] { order.push_back(6); };
    EXPECT_FALSE(q.Post(std::move(late)));
    ASSERT_TRUE(late);  // still the caller's to run
  }
  EXPECT_EQ(order.size(), 5u);
}
