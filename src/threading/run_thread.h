#pragma once
// A thread that runs one procedure and tells whether it still runs. It is created suspended; the
// owner starts it, asks it to stop with Terminate, waits for it and frees it. The procedure must
// watch Terminated (or sleep with SleepUnlessTerminated) and return soon after the request.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class TRunThread {
 public:
  explicit TRunThread(std::function<void()> AProc);
  // Asks a running thread to stop and waits for it, so the procedure never outlives its thread
  // object. Owners that must keep serving the thread while it stops call Terminate and WaitFor
  // with a time-out first.
  virtual ~TRunThread();

  TRunThread(const TRunThread &) = delete;
  TRunThread &operator=(const TRunThread &) = delete;

  // Starts the thread; false when it was started before or the system refused a thread.
  bool Start();
  // Sets the stop request and wakes SleepUnlessTerminated.
  void Terminate();
  // Waits until the procedure has returned. Returns at once when the thread was never started,
  // or when called from the thread itself (it cannot wait for itself).
  void WaitFor();
  // Waits at most ATimeout; true when the procedure has returned (or never started).
  bool WaitFor(std::chrono::milliseconds ATimeout);

  // For the procedure: sleeps AMs milliseconds or until Terminate or Wake; true when
  // terminated.
  bool SleepUnlessTerminated(std::chrono::milliseconds ATime);
  // Ends the procedure's current (or next) SleepUnlessTerminated early, without a stop request:
  // the owner has handed it work. Any thread.
  void Wake();

  bool Running() const { return FRunning.load(std::memory_order_acquire); }
  bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }
  bool Started() const { return FStarted; }

 protected:
  // Runs on the new thread: Running is true exactly while the procedure runs.
  virtual void Execute();

 private:
  void ThreadMain();
  bool IsOwnThread() const;

  std::function<void()> FProc;
  std::atomic<bool> FRunning{false};
  std::atomic<bool> FTerminated{false};
  bool FStarted = false;  // written and read by the owner's thread only

  std::mutex FLock;
  std::condition_variable FWake;
  bool FFinished = false;  // guarded by FLock
  bool FWoken = false;     // guarded by FLock
  std::thread FThread;
};
