#include "log_pipe.h"

#include <QDateTime>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long the last lines may take to go out when the program ends.
constexpr auto kFlushWait = 2s;

}  // namespace

TLogPipe::TLogPipe(int AFd, std::size_t AMaxQueuedBytes)
    : FFd(AFd), FMaxQueued(AMaxQueuedBytes), FThread([this] { Run(); }) {}

TLogPipe::~TLogPipe() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FStop = true;
    FGiveUp = Clock::now() + kFlushWait;
  }
  FWake.notify_one();
  FThread.join();
}

QString LogStamp() {
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  return QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss.zzz");
}

void TLogPipe::Write(const QString &ALine) {
  std::string line = ALine.toStdString();
  line += '\n';
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FQueued + line.size() > FMaxQueued) {
      ++FDroppedTotal;
      if (FDropped++ > 0) return;
      // The notice carries the time the dropping began.
      FDropStart = LogStamp().toStdString();
    } else {
      QueueDropNotice();
      FQueued += line.size();
      FQueue.push_back(std::move(line));
    }
  }
  FWake.notify_one();
}

void TLogPipe::QueueDropNotice() {
  if (FDropped == 0) return;
  std::string notice =
      FDropStart + QString(" %1 log lines dropped: the log output did not keep up\n")
                       .arg(FDropped)
                       .toStdString();
  FQueued += notice.size();
  FQueue.push_back(std::move(notice));
  FDropped = 0;
}

void TLogPipe::Run() {
  std::unique_lock<std::mutex> lock(FLock);
  for (;;) {
    FWake.wait(lock, [this] { return FStop || !FQueue.empty() || FDropped > 0; });
    // Lines were dropped and nothing new came since: the count goes out once there is room.
    if (FQueue.empty()) QueueDropNotice();
    if (FQueue.empty()) return;  // stopping with everything written
    // Write a batch outside the lock, so that queueing never waits for the descriptor.
    std::deque<std::string> batch;
    batch.swap(FQueue);
    lock.unlock();
    std::string text;
    for (const std::string &line : batch) text += line;
    const bool written = FBroken || WriteOut(text);
    lock.lock();
    FQueued -= text.size();
    if (!written && FStop) return;  // ending, and the reader does not take more
  }
}

bool TLogPipe::WriteOut(const std::string &AText) {
  std::size_t done = 0;
  while (done < AText.size()) {
    // Waiting in poll, not in write, lets a stopping program give up on a reader that never
    // drains; pieces of at most PIPE_BUF bytes fit once a pipe reports room.
    pollfd p{FFd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, 100);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) {
      std::lock_guard<std::mutex> lock(FLock);
      if (FStop && Clock::now() >= FGiveUp) return false;
      continue;
    }
    const ssize_t n =
        ::write(FFd, AText.data() + done, std::min<std::size_t>(AText.size() - done, PIPE_BUF));
    if (n > 0) {
      done += std::size_t(n);
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
      break;
    }
  }
  if (done < AText.size()) FBroken = true;  // a closed pipe, a full disk: the log is lost
  return done == AText.size();
}
