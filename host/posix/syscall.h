// Small helpers the POSIX realisation shares.
#pragma once

#include <cerrno>

namespace host::posix {

// Runs a system call again for as long as a signal interrupts it. This is the
// one place that retries EINTR; close() is never passed through it, because a
// close that reports EINTR has already released the descriptor.
template <typename Call>
auto RetryOnInterrupt(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

}  // namespace host::posix
