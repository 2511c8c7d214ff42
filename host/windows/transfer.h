// Reading and writing through a handle in calls of a bounded size.
#pragma once

#include <cstddef>

#include "host/windows/win32.h"

namespace host::windows {

// The most one read or write call is asked to move: a pipe or console refuses
// far larger calls, and any list fits many times over.
inline constexpr std::size_t kMostPerCall = 0x10000;

inline DWORD ChunkOf(std::size_t size) {
  return static_cast<DWORD>(size > kMostPerCall ? kMostPerCall : size);
}

enum class Written {
  kAll,
  kFailed,  // a call failed: GetLastError tells why
  kShort,   // a call took nothing: the medium has no room left
};

// Writes all size bytes, call after call, until they are stored or a call
// fails or takes nothing.
inline Written WriteAll(HANDLE handle, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size != 0) {
    DWORD put = 0;
    if (!::WriteFile(handle, bytes, ChunkOf(size), &put, nullptr)) return Written::kFailed;
    if (put == 0) return Written::kShort;
    bytes += put;
    size -= put;
  }
  return Written::kAll;
}

}  // namespace host::windows
