#pragma once
// Real read errors for tests: a seccomp filter on the calling thread makes every pread of
// AFromOffset or beyond fail with EIO, as a failing disk would. The filter stays on the thread
// until it ends, so install it on a thread of the test's own.

#include <cstdint>

namespace testsupport {

// False when the system does not let a thread filter its own system calls.
bool FailReadsOnThisThread(int64_t AFromOffset);

}  // namespace testsupport
