// Handles the Windows host opens, each owned by one object that closes it
// once, on every way out of the scope that opened it.
#pragma once

#include "host/windows/win32.h"

namespace host::windows {

// Close is the system's own closing call for the kind of handle: CloseHandle
// for files, directories and mutexes, FindClose for a directory search. Both
// a null handle and INVALID_HANDLE_VALUE stand for none, as the opening calls
// answer one or the other.
template <BOOL(WINAPI* Close)(HANDLE)>
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  ~UniqueHandle() {
    if (Valid()) Close(handle_);
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  bool Valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return handle_; }
  // Closes the handle held, if any, and holds the new one.
  void Reset(HANDLE handle = INVALID_HANDLE_VALUE) {
    if (Valid()) Close(handle_);
    handle_ = handle;
  }
  // Hands the handle over to whoever closes it from now on.
  HANDLE Release() {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

using OwnedHandle = UniqueHandle<CloseHandle>;
using SearchHandle = UniqueHandle<FindClose>;

}  // namespace host::windows
