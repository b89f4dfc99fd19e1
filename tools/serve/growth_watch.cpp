#include "growth_watch.h"

#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

// File systems whose files change on other machines, unseen by inotify here.
bool IsNetworkFileSystem(long AType) {
  switch (static_cast<unsigned long>(AType)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE (sshfs, cloud mounts)
    case 0x00C36400:  // Ceph
    case 0x01021997:  // 9P
    case 0x47504653:  // GPFS
    case 0x0BD00BD0:  // Lustre
    case 0x5346414F:  // AFS
      return true;
    default:
      return false;
  }
}

constexpr uint32_t kFileEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVE_SELF |
                                 IN_DELETE_SELF;
// A recording's file that does not exist yet appears in its folder.
constexpr uint32_t kFolderEvents = IN_CREATE | IN_MOVED_TO;

}  // namespace

TGrowthWatch::TGrowthWatch(boost::asio::io_context &AIoc) : FDescriptor(AIoc) {
  FFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (FFd < 0) return;
  boost::system::error_code ec;
  FDescriptor.assign(FFd, ec);
  if (ec) {
    ::close(FFd);
    FFd = -1;
    return;
  }
  Read();
}

TGrowthWatch::~TGrowthWatch() {
  boost::system::error_code ignored;
  FDescriptor.close(ignored);  // closes FFd, and its watches with it
}

bool TGrowthWatch::Watchable(int AFd) const {
  struct statfs fs {};
  return FFd >= 0 && ::fstatfs(AFd, &fs) == 0 && !IsNetworkFileSystem(long(fs.f_type));
}

// A watch on APath, the one already there when another connection waits on it too: the many
// connections at the end of one recording cost one watch and no further system call.
int TGrowthWatch::Add(const std::string &APath, uint32_t AMask) {
  if (const auto it = FByPath.find(APath); it != FByPath.end()) return it->second;
  const int watch = ::inotify_add_watch(FFd, APath.c_str(), AMask);
  if (watch < 0) return watch;
  auto &w = FWatches[watch];
  if (w.Path.empty()) {
    w.Path = APath;
    FByPath[APath] = watch;
  }
  return watch;
}

void TGrowthWatch::Remove(int AWatch) {
  const auto it = FWatches.find(AWatch);
  if (it == FWatches.end()) return;
  ::inotify_rm_watch(FFd, AWatch);
  FByPath.erase(it->second.Path);
  FWatches.erase(it);
}

uint64_t TGrowthWatch::Wait(const std::vector<std::string> &APaths, std::function<void()> AWake) {
  if (FFd < 0) return 0;
  TWaiter waiter{std::move(AWake), {}};
  bool anyFile = false;
  for (const std::string &path : APaths) {
    if (const int w = Add(path, kFileEvents); w >= 0) {
      waiter.Watches.push_back(w);
      anyFile = true;
    }
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0)
      if (const int w = Add(path.substr(0, slash), kFolderEvents); w >= 0)
        waiter.Watches.push_back(w);
  }
  if (!anyFile) {
    for (const int w : waiter.Watches)
      if (FWatches[w].Tickets.empty()) Remove(w);
    return 0;
  }
  std::sort(waiter.Watches.begin(), waiter.Watches.end());
  waiter.Watches.erase(std::unique(waiter.Watches.begin(), waiter.Watches.end()),
                       waiter.Watches.end());
  const uint64_t ticket = FNextTicket++;
  for (const int w : waiter.Watches) FWatches[w].Tickets.push_back(ticket);
  FWaiters.emplace(ticket, std::move(waiter));
  return ticket;
}

void TGrowthWatch::Cancel(uint64_t ATicket) {
  if (ATicket != 0) Drop(ATicket);
}

// Takes a waiter off its watches; a watch nobody waits on any more is removed.
void TGrowthWatch::Drop(uint64_t ATicket) {
  const auto it = FWaiters.find(ATicket);
  if (it == FWaiters.end()) return;
  for (const int w : it->second.Watches) {
    const auto watch = FWatches.find(w);
    if (watch == FWatches.end()) continue;
    auto &tickets = watch->second.Tickets;
    tickets.erase(std::remove(tickets.begin(), tickets.end(), ATicket), tickets.end());
    if (tickets.empty()) Remove(w);
  }
  FWaiters.erase(it);
}

void TGrowthWatch::Fire(int AWatch) {
  const auto watch = FWatches.find(AWatch);
  if (watch == FWatches.end()) return;
  const std::vector<uint64_t> tickets = watch->second.Tickets;
  for (const uint64_t t : tickets) {
    const auto it = FWaiters.find(t);
    if (it == FWaiters.end()) continue;
    std::function<void()> wake = std::move(it->second.Wake);
    Drop(t);
    wake();
  }
}

void TGrowthWatch::Read() {
  FDescriptor.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                         [this](const boost::system::error_code &AError) {
                           if (AError) return;
                           for (;;) {
                             const ssize_t n = ::read(FFd, FBuffer.data(), FBuffer.size());
                             if (n <= 0) break;
                             // Events are whole records; each names its watch.
                             // A writer's many writes in a moment wake each waiter once.
                             std::vector<int> fired;
                             bool overflow = false;
                             for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
                               inotify_event e;
                               std::memcpy(&e, FBuffer.data() + at, sizeof e);
                               if (e.mask & IN_Q_OVERFLOW) overflow = true;
                               if (std::find(fired.begin(), fired.end(), e.wd) == fired.end())
                                 fired.push_back(e.wd);
                               at += ssize_t(sizeof e) + e.len;
                             }
                             if (overflow) {  // events were lost: everybody looks again
                               fired.clear();
                               for (const auto &[w, watch] : FWatches) fired.push_back(w);
                             }
                             for (const int w : fired) Fire(w);
                           }
                           Read();
                         });
}
