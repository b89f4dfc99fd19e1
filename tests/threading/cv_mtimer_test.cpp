#include "threading/cv_mtimer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Counts the ticks it receives and runs an optional handler inside each.
class TTickTarget : public QObject {
 public:
  bool event(QEvent *AEvent) override {
    if (AEvent->type() != QEvent::Type(kCVMTimerMessage)) return QObject::event(AEvent);
    Times.push_back(Clock::now());
    WrongThread += QThread::currentThread() != thread();
    ++Ticks;
    if (OnTick) OnTick();
    return true;
  }
  std::atomic<int> Ticks{0};
  std::atomic<int> WrongThread{0};
  std::vector<Clock::time_point> Times;
  std::function<void()> OnTick;
};

class CVMTimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!QCoreApplication::instance()) FApp = std::make_unique<QCoreApplication>(FArgc, FArgv);
  }
  void TearDown() override { FApp.reset(); }

  // Runs this thread's event loop for ATime.
  static void Pump(std::chrono::milliseconds ATime) {
    QEventLoop loop;
    QTimer::singleShot(ATime, &loop, &QEventLoop::quit);
    loop.exec();
  }
  // Runs the event loop until ADone holds; false after 30 s without.
  static bool PumpUntil(const std::function<bool()> &ADone) {
    const auto until = Clock::now() + 30s;
    while (!ADone()) {
      if (Clock::now() > until) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      std::this_thread::sleep_for(100us);
    }
    return true;
  }

  int FArgc = 1;
  char FName[12] = "render";
  char *FArgv[2] = {FName, nullptr};
  std::unique_ptr<QCoreApplication> FApp;
};

TEST_F(CVMTimerTest, IntervalIsClampedToTheSupportedRange) {
  struct Case {
    uint32_t asked, used;
  } cases[] = {
      {0, 1}, {1, 1}, {7, 7}, {1000000, 1000000}, {1000001, 1000000}, {UINT32_MAX, 1000000}};
  TTickTarget target;
  TCVMTimer timer;
  timer.SetHandle(&target);
  EXPECT_EQ(timer.MessageID(), 1127u);
  for (const auto &c : cases) {
    ASSERT_TRUE(timer.StartTimer(c.asked, true)) << c.asked;
    EXPECT_EQ(timer.Interval(), c.used);
    EXPECT_NE(timer.TimerID(), 0u);
    timer.StopTimer();  // returns at once even with a deadline 1000 s away
    EXPECT_EQ(timer.TimerID(), 0u);
  }
}

TEST_F(CVMTimerTest, RefusesWithoutTargetOrWithANonUserMessage) {
  TTickTarget target;
  TCVMTimer timer;
  EXPECT_FALSE(timer.StartTimer(1, true)) << "no target";
  timer.SetHandle(&target);
  timer.SetMessageID(QEvent::Paint);
  EXPECT_FALSE(timer.StartTimer(1, true));
  EXPECT_EQ(timer.TimerID(), 0u);
  timer.SetMessageID(kCVMTimerMessage);
  EXPECT_TRUE(timer.StartTimer(1, true));
}

TEST_F(CVMTimerTest, StopRulesAndTheOneShotTick) {
  TTickTarget target;
  TCVMTimer timer;
  timer.SetHandle(&target);
  timer.StopTimer();  // stopped: nothing
  timer.StopTimer();

  ASSERT_TRUE(timer.StartTimer(3, false));
  EXPECT_FALSE(timer.Loop());
  ASSERT_TRUE(PumpUntil([&] { return target.Ticks > 0; }));
  EXPECT_EQ(timer.TimerID(), 0u) << "a one-shot timer ends with its tick";
  Pump(30ms);
  EXPECT_EQ(target.Ticks, 1);
  timer.StopTimer();
  timer.StopTimer();
  EXPECT_EQ(target.Ticks, 1);
  EXPECT_EQ(target.WrongThread, 0);
}

TEST_F(CVMTimerTest, FormTakesPrecedenceOverHandle) {
  TTickTarget form, handle;
  TCVMTimer timer;
  timer.SetHandle(&handle);
  timer.SetForm(&form);
  ASSERT_TRUE(timer.StartTimer(1, true));
  ASSERT_TRUE(PumpUntil([&] { return form.Ticks >= 5; }));
  timer.StopTimer();
  EXPECT_EQ(handle.Ticks, 0);

  timer.SetForm(nullptr);
  ASSERT_TRUE(timer.StartTimer(1, true));
  ASSERT_TRUE(PumpUntil([&] { return handle.Ticks >= 5; }));
  timer.StopTimer();
}

TEST_F(CVMTimerTest, SlowHandlerSkipsMissedTicksInsteadOfBursting) {
  TTickTarget target;
  Clock::time_point slowEnd{};
  target.OnTick = [&] {
    if (target.Ticks == 2) {
      std::this_thread::sleep_for(60ms);  // thirty periods
      slowEnd = Clock::now();
    }
  };
  TCVMTimer timer;
  timer.SetHandle(&target);
  ASSERT_TRUE(timer.StartTimer(2, true));
  ASSERT_TRUE(PumpUntil([&] { return target.Ticks >= 12; }));
  timer.StopTimer();
  // The timer thread waited for the slow tick; afterwards it delivered the latest missed tick and
  // went back to its grid. A burst of the thirty missed ticks would arrive back to back right
  // after the slow handler.
  int soon = 0;
  for (const auto &t : target.Times)
    if (t > slowEnd && t <= slowEnd + 3ms) ++soon;
  EXPECT_LE(soon, 3);
}

TEST_F(CVMTimerTest, StopFromInsideTheHandlerAndRestart) {
  TTickTarget target;
  TCVMTimer timer;
  timer.SetHandle(&target);
  target.OnTick = [&] {
    if (target.Ticks == 3) timer.StopTimer();
  };
  ASSERT_TRUE(timer.StartTimer(1, true));
  ASSERT_TRUE(PumpUntil([&] { return target.Ticks >= 3; }));
  Pump(20ms);
  EXPECT_EQ(target.Ticks, 3);

  // Restarting from inside a tick replaces the run that is delivering it.
  target.OnTick = [&] {
    if (target.Ticks == 5) timer.StartTimer(1, true);
  };
  ASSERT_TRUE(timer.StartTimer(1, true));
  ASSERT_TRUE(PumpUntil([&] { return target.Ticks >= 10; }));
  timer.StopTimer();
  const int ticks = target.Ticks;
  Pump(10ms);
  EXPECT_EQ(target.Ticks, ticks);
}

// The target's thread stops (or just destroys) the timer while a tick waits to be delivered to
// it, many times over: no deadlock, and not one tick after the stop.
TEST_F(CVMTimerTest, StopAndDestroyWithTicksInFlight) {
  TTickTarget target;
  std::atomic<bool> stopped{false};
  int late = 0;
  target.OnTick = [&] { late += stopped.load(); };
  for (int i = 0; i < 300; ++i) {
    stopped = false;
    auto timer = std::make_unique<TCVMTimer>();
    timer->SetHandle(&target);
    ASSERT_TRUE(timer->StartTimer(1, true));
    const int before = target.Ticks;
    if (i % 3 != 0) {
      ASSERT_TRUE(PumpUntil([&] { return target.Ticks > before; }));
    }
    // Keep this thread away from its events long enough for the next tick to be posted.
    std::this_thread::sleep_for(std::chrono::microseconds(500 + 700 * (i % 4)));
    if (i % 2 == 0) timer->StopTimer();
    stopped = true;
    timer.reset();
    QCoreApplication::processEvents();
  }
  Pump(5ms);
  EXPECT_EQ(late, 0);
  EXPECT_GT(target.Ticks, 150);
}

// Runs a tick target in a thread of its own, with its event loop, and runs work there on request.
// Everything crosses between the threads through this class's lock or through the timer.
class TTargetThread : public QThread {
 public:
  explicit TTargetThread(std::function<void()> AOnTick) : FOnTick(std::move(AOnTick)) {}
  TTickTarget *Target() {
    std::unique_lock<std::mutex> lock(FLock);
    FChanged.wait(lock, [this] { return FTarget != nullptr; });
    return FTarget;
  }
  // Runs AWork in this thread and waits until it is done.
  void RunHere(std::function<void()> AWork) {
    std::unique_lock<std::mutex> lock(FLock);
    FWork = std::move(AWork);
    FChanged.wait(lock, [this] { return !FWork; });
  }

 protected:
  void run() override {
    TTickTarget target;
    target.OnTick = FOnTick;
    QTimer poll;
    poll.callOnTimeout([this] {
      std::function<void()> work;
      {
        std::lock_guard<std::mutex> guard(FLock);
        work = FWork;
      }
      if (!work) return;
      work();
      {
        std::lock_guard<std::mutex> guard(FLock);
        FWork = nullptr;
      }
      FChanged.notify_all();
    });
    poll.start(1);
    {
      std::lock_guard<std::mutex> guard(FLock);
      FTarget = &target;
    }
    FChanged.notify_all();
    exec();
  }

 private:
  std::function<void()> FOnTick;
  std::mutex FLock;
  std::condition_variable FChanged;
  TTickTarget *FTarget = nullptr;
  std::function<void()> FWork;
};

// A target in another thread: StopTimer from here waits for a handler that runs at that moment,
// so nothing reaches the target once StopTimer has returned.
TEST_F(CVMTimerTest, StopFromAnotherThreadThanTheTargets) {
  std::atomic<bool> stopped{false};
  std::atomic<int> late{0};
  TTargetThread worker([&] {
    std::this_thread::sleep_for(300us);
    late += stopped.load();
  });
  worker.start();
  TTickTarget *target = worker.Target();
  for (int i = 0; i < 100; ++i) {
    auto timer = std::make_unique<TCVMTimer>();
    bool started = false;
    // Started where the target lives, as a window starts its own timer; stopped from here.
    worker.RunHere([&] {
      timer->SetHandle(target);
      started = timer->StartTimer(1, true);
    });
    ASSERT_TRUE(started);
    const int before = target->Ticks;
    while (target->Ticks == before) std::this_thread::sleep_for(100us);
    std::this_thread::sleep_for(std::chrono::microseconds(200 * (i % 5)));
    if (i % 2 == 0) timer->StopTimer();
    timer.reset();
    stopped = true;
    std::this_thread::sleep_for(2ms);
    stopped = false;
  }
  EXPECT_EQ(late.load(), 0);
  EXPECT_EQ(target->WrongThread.load(), 0);
  worker.quit();
  worker.wait();
}

}  // namespace
