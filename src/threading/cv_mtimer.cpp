#include "threading/cv_mtimer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

#include <sys/prctl.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>

namespace {

// Identifies timer ids across all timers of the process; 0 is never handed out.
std::atomic<uint32_t> gNextTimerID{1};

QEvent::Type RelayEventType() {
  static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
  return type;
}

}  // namespace

// State shared by the owner, the timer thread and the relays of this timer. Every run (one
// StartTimer) has its own number; a relay or tick of an older run finds it changed and gives up.
struct TCVMTimer::TShared {
  std::mutex Lock;
  std::condition_variable Wake;     // the timer thread's sleep: a stop
  std::condition_variable Handled;  // a tick handled: for whoever waits for one (rarely anyone)
  uint64_t Run = 0;
  bool Stopping = true;        // the current run is asked to end
  bool Pending = false;        // a tick of the current run is posted and not yet handled
  uint64_t DeliveringRun = 0;  // the run whose tick handler is running now, 0 when none
};

// Lives in the target's thread and receives the posted wake-ups; the tick itself is sent from
// here to the target, so it is synchronous on the target's thread. Posting to an object of our
// own (not to the target) keeps the wake-ups out of the target's event handler.
class TCVMTimer::TRelay : public QObject {
 public:
  TRelay(std::shared_ptr<TShared> AShared, uint64_t ARun, QObject *ATarget, uint32_t AMessageID)
      : FShared(std::move(AShared)), FRun(ARun), FTarget(ATarget), FMessageID(AMessageID) {}

  bool event(QEvent *AEvent) override {
    TShared &s = *FShared;
    {
      // Wake-ups and this relay's deferred deletion are posted under this lock; taking it before
      // looking at the event orders the two for thread checkers too, not only inside Qt's queue.
      std::unique_lock<std::mutex> lock(s.Lock);
      if (AEvent->type() != RelayEventType()) {
        lock.unlock();
        return QObject::event(AEvent);  // may delete this relay
      }
      // Stopped, restarted or already delivered since this wake-up was posted: stale.
      if (s.Stopping || s.Run != FRun || !s.Pending) return true;
      s.DeliveringRun = FRun;
    }
    if (FTarget) {
      QEvent tick{QEvent::Type(FMessageID)};
      QCoreApplication::sendEvent(FTarget, &tick);
    }
    {
      std::lock_guard<std::mutex> guard(s.Lock);
      if (s.DeliveringRun == FRun) s.DeliveringRun = 0;
      if (s.Run == FRun) s.Pending = false;
    }
    // Nobody waits here in the usual case (the timer thread sleeps towards its next deadline on
    // Wake), and then notifying costs no system call and wakes no thread.
    s.Handled.notify_all();
    return true;
  }

 private:
  const std::shared_ptr<TShared> FShared;
  const uint64_t FRun;
  const QPointer<QObject> FTarget;  // read only in the target's thread, where it is safe
  const uint32_t FMessageID;
};

TCVMTimer::TCVMTimer() : FShared(std::make_shared<TShared>()) {}

TCVMTimer::~TCVMTimer() { StopTimer(); }

bool TCVMTimer::StartTimer(uint32_t AInterval, bool ALoop) {
  StopTimer();
  FLoop = ALoop;
  FInterval = AInterval;
  if (FInterval < kMinPeriod) FInterval = kMinPeriod;
  if (FInterval > kMaxPeriod) FInterval = kMaxPeriod;

  QObject *target = FForm ? FForm : FHandle;
  if (!target || FMessageID < uint32_t(QEvent::User) || FMessageID > uint32_t(QEvent::MaxUser))
    return false;
  QThread *targetThread = target->thread();
  if (!targetThread) return false;

  uint64_t run;
  {
    std::lock_guard<std::mutex> guard(FShared->Lock);
    run = ++FShared->Run;
    FShared->Stopping = false;
    FShared->Pending = false;
  }
  auto relay = std::make_unique<TRelay>(FShared, run, target, FMessageID);
  if (targetThread != QThread::currentThread()) relay->moveToThread(targetThread);
  uint32_t id = gNextTimerID.fetch_add(1);
  if (id == 0) id = gNextTimerID.fetch_add(1);  // after wrapping round
  FTimerID.store(id, std::memory_order_release);
  try {
    FThread = std::thread(&TCVMTimer::Run, this, FShared, relay.get());
  } catch (const std::system_error &) {
    {
      std::lock_guard<std::mutex> guard(FShared->Lock);
      FShared->Stopping = true;
    }
    FTimerID.store(0, std::memory_order_release);
    if (targetThread != QThread::currentThread()) relay.release()->deleteLater();
    return false;
  }
  FRelay = relay.release();
  FRelayThread = targetThread;
  return true;
}

void TCVMTimer::StopTimer() {
  {
    std::lock_guard<std::mutex> guard(FShared->Lock);
    FShared->Stopping = true;
  }
  FShared->Wake.notify_all();
  FShared->Handled.notify_all();
  // The timer thread never waits for anything but the shared state, which now says stop, so
  // joining it cannot wait for the target's thread.
  if (FThread.joinable()) FThread.join();
  FTimerID.store(0, std::memory_order_release);
  if (!FRelay) return;

  TRelay *relay = FRelay;
  FRelay = nullptr;
  std::unique_lock<std::mutex> lock(FShared->Lock);
  if (FRelayThread == QThread::currentThread()) {
    // On the target's thread a running tick handler can only be further up this very stack;
    // the relay delivering it must then outlive this call.
    if (FShared->DeliveringRun != 0) {
      relay->deleteLater();
    } else {
      lock.unlock();
      delete relay;  // also discards a wake-up still queued for it
    }
  } else {
    // A tick handler may be running in the target's thread right now: wait for it, so that none
    // runs after this returns. Later wake-ups find the stop and are dropped.
    FShared->Handled.wait(lock, [this] { return FShared->DeliveringRun == 0; });
    relay->deleteLater();
  }
}

void TCVMTimer::Run(std::shared_ptr<TShared> AShared, TRelay *ARelay) {
  using Clock = std::chrono::steady_clock;
  // The counterpart of a fine timer resolution: wake-ups are not deferred to batch them.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  const auto period =
      std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(FInterval));
  const bool loop = FLoop;
  auto deadline = Clock::now() + period;
  TShared &s = *AShared;
  std::unique_lock<std::mutex> lock(s.Lock);
  for (;;) {
    if (s.Wake.wait_until(lock, deadline, [&] { return s.Stopping; })) return;
    // The tick posted last is still being handled (or waits for the target's thread): this
    // one follows it at once. A tick handled within its period, the usual case, is not waited
    // for, so a tick costs the target's thread one wake-up and this thread none.
    s.Handled.wait(lock, [&] { return !s.Pending || s.Stopping; });
    if (s.Stopping) return;
    // Keep to the grid of deadlines. When deadlines passed meanwhile, only the latest of them is
    // delivered (now) and the older ones are skipped: a late tick catches up without a burst,
    // and the ticks still number one per period over time.
    const auto now = Clock::now();
    if (deadline + period <= now) deadline += ((now - deadline) / period) * period;
    if (!loop) FTimerID.store(0, std::memory_order_release);
    s.Pending = true;
    // Posted under the lock: see TRelay::event. Posting never waits for the target's thread.
    QCoreApplication::postEvent(ARelay, new QEvent(RelayEventType()));
    if (!loop) return;
    deadline += period;
  }
}
