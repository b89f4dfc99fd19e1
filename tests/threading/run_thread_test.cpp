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

// Wake ends a sleep early without a stop request, also one that starts after the wake.
TEST(RunThread, WakeCutsASleepShortWithoutStopping) {
  std::atomic<int> sleeps{0};
  std::atomic<bool> stopped{false};
  TRunThread *self = nullptr;
  TRunThread thread([&] {
    for (int i = 0; i < 2; ++i) {
      stopped = self->SleepUnlessTerminated(std::chrono::hours(1));
      ++sleeps;
    }
  });
  self = &thread;
  thread.Wake();  // before the first sleep: that sleep ends at once
  ASSERT_TRUE(thread.Start());
  while (sleeps.load() < 1) std::this_thread::sleep_for(1ms);
  thread.Wake();
  EXPECT_TRUE(thread.WaitFor(60s));
  EXPECT_EQ(sleeps.load(), 2);
  EXPECT_FALSE(stopped.load());
  EXPECT_FALSE(thread.Terminated());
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
