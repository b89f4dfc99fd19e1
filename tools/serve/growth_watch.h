#pragma once
// Learns that files grow from the kernel (inotify) instead of looking at them again and again:
// connections waiting at the end of a recording being written wait on it, one watch per file
// shared by all of them, and are woken when the file changes. One per serving thread, used on
// that thread only.
//
// inotify does not see writes made on another machine to a network file system (NFS, SMB, ...):
// Watchable says so for a file there, and its waiters look at it now and then instead.

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

class TGrowthWatch {
 public:
  explicit TGrowthWatch(boost::asio::io_context &AIoc);
  ~TGrowthWatch();
  TGrowthWatch(const TGrowthWatch &) = delete;
  TGrowthWatch &operator=(const TGrowthWatch &) = delete;

  // Whether changes to the open file AFd are seen here: inotify works, and the file is on a
  // local file system.
  bool Watchable(int AFd) const;

  // Calls AWake once when any of APaths (or a file made in their folders) changes. Returns a
  // ticket for Cancel; 0 when none of them could be watched (AWake is never called then).
  uint64_t Wait(const std::vector<std::string> &APaths, std::function<void()> AWake);
  // Forgets a wait that is no longer wanted (woken otherwise, or its connection has gone).
  void Cancel(uint64_t ATicket);

  std::size_t Watches() const { return FWatches.size(); }

 private:
  struct TWatch {
    std::string Path;
    std::vector<uint64_t> Tickets;
  };
  struct TWaiter {
    std::function<void()> Wake;
    std::vector<int> Watches;
  };
  void Read();
  void Fire(int AWatch);
  void Drop(uint64_t ATicket);
  void Remove(int AWatch);
  int Add(const std::string &APath, uint32_t AMask);

  int FFd = -1;
  boost::asio::posix::stream_descriptor FDescriptor;
  std::unordered_map<int, TWatch> FWatches;
  std::unordered_map<std::string, int> FByPath;  // the watches of FWatches by their paths
  std::unordered_map<uint64_t, TWaiter> FWaiters;
  uint64_t FNextTicket = 1;
  std::array<char, 8192> FBuffer{};
};
