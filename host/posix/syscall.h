// Small helpers the POSIX realisation shares.
#pragma once

#include <cerrno>
#include <type_traits>

namespace host::posix {

// Runs a system call again for as long as a signal interrupts it. This is the
// one place that retries EINTR; close() is never passed through it, because a
// close that reports EINTR has already released the descriptor.
// A call fails when it answers -1, or a null pointer for calls such as opendir.
template <typename Call>
auto RetryOnInterrupt(Call call) {
  for (;;) {
    auto result = call();
    bool failed;
    if constexpr (std::is_pointer_v<decltype(result)>) {
      failed = result == nullptr;
    } else {
      failed = result == -1;
    }
    if (!failed || errno != EINTR) return result;
  }
}

}  // namespace host::posix
