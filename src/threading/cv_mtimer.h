#pragma once
// The play tick: a thread of its own that wakes at a fixed period and hands each tick
// synchronously to a target QObject's thread, as an event whose type is the message number.
//
// Sleeping is to absolute deadlines on the monotonic clock, so the period does not drift. A tick
// is posted without waiting for it; one still being handled at the next deadline is waited for,
// and of the deadlines that pass meanwhile only the latest is delivered, at once, and the others
// are skipped rather than delivered in a burst. The
// hand-over is an event posted to a small relay in the target's thread, which re-checks the timer's
// state before it sends the tick: StopTimer (also from the target's own thread, also from inside a
// tick handler) never waits for the target's event loop, and no tick reaches the target after
// StopTimer returns or after the timer is destroyed. Start the timer on the target's thread (as a
// window does); from elsewhere it works too, but the relay then has to be moved to the target's
// thread.

#include <QObject>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

// The play tick's message number, 1127: the first user message number 0x400 plus 0x67. It is the
// QEvent type the target receives (user event types start at 1000).
inline constexpr uint32_t kCVMTimerMessage = 0x400 + 0x67;

class TCVMTimer {
 public:
  // The supported period range, in milliseconds.
  static constexpr uint32_t kMinPeriod = 1;
  static constexpr uint32_t kMaxPeriod = 1000000;

  TCVMTimer();
  ~TCVMTimer();  // stops a running timer first

  TCVMTimer(const TCVMTimer &) = delete;
  TCVMTimer &operator=(const TCVMTimer &) = delete;

  // Starts ticking every AInterval ms (clamped to the supported range), periodically when ALoop,
  // else once. A running timer is stopped first. False when there is no target, the message
  // number is not a user event type, the target has no thread, or no thread could be started.
  bool StartTimer(uint32_t AInterval, bool ALoop);
  // Stops a running timer and cancels a tick that waits for delivery; nothing when stopped.
  // Called from a thread other than the target's, it also waits for a tick handler that is
  // running at that moment, so the target must not wait for that thread inside its handler.
  void StopTimer();

  // The target. Form takes precedence over Handle. Set them (and MessageID) while stopped; the
  // target must outlive the run (a destroyed target simply receives nothing).
  QObject *Form() const { return FForm; }
  void SetForm(QObject *AForm) { FForm = AForm; }
  QObject *Handle() const { return FHandle; }
  void SetHandle(QObject *AHandle) { FHandle = AHandle; }
  uint32_t MessageID() const { return FMessageID; }
  void SetMessageID(uint32_t AMessageID) { FMessageID = AMessageID; }

  uint32_t Interval() const { return FInterval; }
  bool Loop() const { return FLoop; }
  // Non-zero while a timer runs; a one-shot timer clears it when its tick falls due.
  uint32_t TimerID() const { return FTimerID.load(std::memory_order_acquire); }

 private:
  struct TShared;
  class TRelay;

  void Run(std::shared_ptr<TShared> AShared, TRelay *ARelay);

  uint32_t FInterval = 0;
  std::atomic<uint32_t> FTimerID{0};
  uint32_t FMessageID = kCVMTimerMessage;
  QObject *FHandle = nullptr;
  bool FLoop = false;
  QObject *FForm = nullptr;

  std::shared_ptr<TShared> FShared;
  TRelay *FRelay = nullptr;         // owned; lives in FRelayThread
  QThread *FRelayThread = nullptr;  // the target's thread
  std::thread FThread;
};
