#pragma once
// A host name whose lookup never ends, for tests of what must not wait for a name server: the
// test program's own getaddrinfo stands in front of the system's, holds every lookup of
// kHangingHost until the test lets go (or a minute has passed) and passes other names on.
// Include in exactly one source file of a test program.

#include <dlfcn.h>
#include <netdb.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace testsupport {

inline constexpr const char *kHangingHost = "lookup-hangs.invalid";

struct THangingLookups {
  std::mutex Lock;
  std::condition_variable Wake;
  unsigned Generation = 0;
  int Held = 0;
};

// Never destroyed: a lookup may still be held while the program ends.
inline THangingLookups &HangingLookups() {
  static auto *lookups = new THangingLookups;
  return *lookups;
}

// Lookups of kHangingHost being held now.
inline int HeldLookups() {
  THangingLookups &h = HangingLookups();
  std::lock_guard<std::mutex> guard(h.Lock);
  return h.Held;
}

// Ends every lookup held so far (they fail); later ones hang again.
inline void ReleaseHangingLookups() {
  THangingLookups &h = HangingLookups();
  {
    std::lock_guard<std::mutex> guard(h.Lock);
    ++h.Generation;
  }
  h.Wake.notify_all();
}

}  // namespace testsupport

extern "C" int getaddrinfo(const char *ANode, const char *AService, const struct addrinfo *AHints,
                           struct addrinfo **AResult) {
  if (ANode && std::strcmp(ANode, testsupport::kHangingHost) == 0) {
    testsupport::THangingLookups &h = testsupport::HangingLookups();
    std::unique_lock<std::mutex> lock(h.Lock);
    const unsigned generation = h.Generation;
    ++h.Held;
    h.Wake.wait_for(lock, std::chrono::minutes(1), [&] { return h.Generation != generation; });
    --h.Held;
    return EAI_AGAIN;
  }
  using TGetAddrInfo = int (*)(const char *, const char *, const struct addrinfo *,
                               struct addrinfo **);
  static const auto next = reinterpret_cast<TGetAddrInfo>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return next(ANode, AService, AHints, AResult);
}
