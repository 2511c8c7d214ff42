// Writing through a descriptor until every byte is stored: the POSIX host's
// one write loop. It only calls write, so a signal handler may use it too.
#pragma once

#include <unistd.h>

#include <cstddef>

#include "host/posix/syscall.h"

namespace host::posix {

enum class Written {
  kAll,
  kFailed,  // a call failed: errno tells why
  kShort,   // a call took nothing: the medium has no room left
};

// Writes all size bytes, call after call, until they are stored or a call
// fails or takes nothing. An interrupted call is made again.
inline Written WriteAll(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size != 0) {
    ssize_t put = RetryOnInterrupt([&] { return write(fd, bytes, size); });
    if (put < 0) return Written::kFailed;
    if (put == 0) return Written::kShort;
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
  return Written::kAll;
}

}  // namespace host::posix
