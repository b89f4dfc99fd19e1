#pragma once
// Log lines written to a file descriptor by a thread of their own, so that serving never waits
// for the log: standard output may be a pipe that nobody drains, a slow terminal or a full
// disk. Lines wait in a bounded queue; when it is full they are dropped, and a line saying how
// many takes their place once there is room again.

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

class TLogPipe {
 public:
  explicit TLogPipe(int AFd, std::size_t AMaxQueuedBytes = 1 << 20);
  // Writes what is queued, giving up after the flush wait (the reader may never drain it).
  ~TLogPipe();
  TLogPipe(const TLogPipe &) = delete;
  TLogPipe &operator=(const TLogPipe &) = delete;

  // Queues one line (without its line end). Any thread; never waits for the descriptor.
  void Write(const QString &ALine);
  // Lines dropped so far, all told.
  uint64_t Dropped() const { return FDroppedTotal; }

 private:
  void Run();
  // Queues the line counting the lines dropped since the last one, if any. Under FLock.
  void QueueDropNotice();
  // Writes all of AText unless the descriptor stays blocked past AUntil (while stopping) or
  // fails; false then.
  bool WriteOut(const std::string &AText);

  const int FFd;
  const std::size_t FMaxQueued;
  std::mutex FLock;
  std::condition_variable FWake;
  std::deque<std::string> FQueue;  // guarded by FLock, as are the fields below up to FGiveUp
  std::size_t FQueued = 0;
  uint64_t FDropped = 0;
  std::string FDropStart;  // when the lines counted in FDropped began to be dropped
  bool FStop = false;
  std::chrono::steady_clock::time_point FGiveUp;  // set when stopping
  bool FBroken = false;  // the descriptor failed: lines are no longer written (writer only)
  std::atomic<uint64_t> FDroppedTotal{0};
  std::thread FThread;
};

// The local time now as a log line's stamp. Any thread: the reads of the time zone are
// serialised (glibc's time zone functions do not lock where it can tell).
QString LogStamp();
