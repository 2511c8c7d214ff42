// Paths as the Windows host asks the system for them.
#pragma once

#include <string>

#include "host/windows/win32.h"

namespace host::windows {

// A text the system writes into a buffer the caller sizes: ask(buffer,
// capacity) answers the length written, or the capacity needed when it is
// more, or 0 on failure. Asked a second time when the first buffer is too
// short; empty when the system cannot give it.
template <typename Ask>
std::string AskedText(Ask ask) {
  std::string text(MAX_PATH + 1, '\0');
  DWORD length = ask(text.data(), static_cast<DWORD>(text.size()));
  if (length >= text.size()) {
    text.assign(length + 1, '\0');
    length = ask(text.data(), static_cast<DWORD>(text.size()));
  }
  if (length == 0 || length >= text.size()) return {};
  text.resize(length);
  return text;
}

// The path the system itself gives the open file or directory: every link,
// drive alias and short name resolved, each part spelled as stored. Empty when
// the system cannot tell.
inline std::string FinalPathOf(HANDLE handle) {
  return AskedText([handle](char* buffer, DWORD capacity) {
    return GetFinalPathNameByHandleA(handle, buffer, capacity, FILE_NAME_NORMALIZED);
  });
}

}  // namespace host::windows
