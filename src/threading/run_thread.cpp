#include "threading/run_thread.h"

#include "common/cv_log.h"

#include <exception>
#include <system_error>

TRunThread::TRunThread(std::function<void()> AProc) : FProc(std::move(AProc)) {}

TRunThread::~TRunThread() {
  Terminate();
  if (FThread.joinable()) {
    // A thread cannot wait for itself; freeing the object from its own procedure is a misuse
    // that would otherwise abort the process.
    if (IsOwnThread())
      FThread.detach();
    else
      FThread.join();
  }
}

bool TRunThread::Start() {
  if (FStarted) return false;
  try {
    FThread = std::thread([this] { ThreadMain(); });
  } catch (const std::system_error &) {
    return false;
  }
  FStarted = true;
  return true;
}

void TRunThread::Terminate() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FTerminated.store(true, std::memory_order_release);
  }
  FWake.notify_all();
}

void TRunThread::WaitFor() {
  if (!FThread.joinable() || IsOwnThread()) return;
  FThread.join();
}

bool TRunThread::WaitFor(std::chrono::milliseconds ATimeout) {
  if (!FThread.joinable()) return true;
  if (IsOwnThread()) return false;
  {
    std::unique_lock<std::mutex> lock(FLock);
    if (!FWake.wait_for(lock, ATimeout, [this] { return FFinished; })) return false;
  }
  FThread.join();
  return true;
}

bool TRunThread::SleepUnlessTerminated(std::chrono::milliseconds ATime) {
  std::unique_lock<std::mutex> lock(FLock);
  FWake.wait_for(lock, ATime, [this] { return Terminated() || FWoken; });
  FWoken = false;
  return Terminated();
}

void TRunThread::Wake() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FWoken = true;
  }
  FWake.notify_all();
}

void TRunThread::Execute() {
  FRunning.store(true, std::memory_order_release);
  // An escaping error ends the thread like a return would; nobody waits for a result, so the
  // log is the one place it can be seen.
  try {
    if (FProc) FProc();
  } catch (const std::exception &e) {
    WriteLogFmt("[THREAD] Procedure ended by an error: %s", {e.what()}, 0);
  } catch (...) {
    WriteLog("[THREAD] Procedure ended by an unknown error", 0);
  }
  FRunning.store(false, std::memory_order_release);
}

void TRunThread::ThreadMain() {
  Execute();
  {
    std::lock_guard<std::mutex> guard(FLock);
    FFinished = true;
  }
  FWake.notify_all();
}

bool TRunThread::IsOwnThread() const { return FThread.get_id() == std::this_thread::get_id(); }
