#include "threading/run_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;

TEST(RunThread, RunsUntilAskedToStop) {
  std::atomic<int> cycles{0};
  TRunThread *self = nullptr;
  TRunThread thread([&] {
    while (!self->Terminated()) {
      ++cycles;
      self->SleepUnlessTerminated(1ms);
    }
  });
  self = &thread;
  EXPECT_FALSE(thread.Running()) << "created suspended";
  EXPECT_FALSE(thread.WaitFor(0ms) && thread.Started());
  ASSERT_TRUE(thread.Start());
  EXPECT_FALSE(thread.Start());
  while (cycles.load() < 3) std::this_thread::yield();
  EXPECT_TRUE(thread.Running());
  EXPECT_FALSE(thread.WaitFor(1ms)) << "still running";
  thread.Terminate();
  EXPECT_TRUE(thread.Terminated());
  thread.WaitFor();
  EXPECT_FALSE(thread.Running());
}

TEST(RunThread, ErrorEndsTheProcedureAndClearsRunning) {
  TRunThread thread([] { throw std::runtime_error("boom"); });
  ASSERT_TRUE(thread.Start());
  EXPECT_TRUE(thread.WaitFor(60s));
  EXPECT_FALSE(thread.Running());
  EXPECT_FALSE(thread.Terminated());
}

TEST(RunThread, TerminateCutsALongSleepShort) {
  std::atomic<bool> woke{false};
  TRunThread *self = nullptr;
  TRunThread thread([&] { woke = self->SleepUnlessTerminated(std::chrono::hours(1)); });
  self = &thread;
  ASSERT_TRUE(thread.Start());
  thread.Terminate();
  EXPECT_TRUE(thread.WaitFor(60s));
  EXPECT_TRUE(woke.load());
}

TEST(RunThread, NeverStartedOrStillRunningThreadsAreFreedSafely) {
  {
    TRunThread idle([] {});
  }  // never started: nothing to wait for
  TRunThread idle([] {});
  idle.WaitFor();
  EXPECT_TRUE(idle.WaitFor(0ms));

  std::atomic<bool> left{false};
  {
    TRunThread *self = nullptr;
    TRunThread busy([&] {
      while (!self->Terminated()) self->SleepUnlessTerminated(1h);
      left = true;
    });
    self = &busy;
    busy.Start();
  }  // the destructor asks it to stop and waits
  EXPECT_TRUE(left.load());
}

}  // namespace
