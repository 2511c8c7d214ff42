// Holding the text directory against a second run in it.
//
// A named mutex stands for the directory: its name comes from the
// directory's final path (the system's own spelling, whatever letter case or
// drive alias the run used), so every run in one directory meets the same
// mutex. The system releases it when the process ends, however the run ends;
// a mutex left by a run that ended without releasing it is granted to the
// next waiter all the same.
#include "host/windows/hold.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "host/host.h"
#include "host/letters.h"
#include "host/windows/handle.h"
#include "host/windows/paths.h"

namespace host {
namespace {

// The directory's final path, upper case in ASCII; empty when it cannot be had.
std::string FoldedFinalPath(const char* name) {
  windows::OwnedHandle directory(
      CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!directory.Valid()) return {};
  std::string path = windows::FinalPathOf(directory.Get());
  for (char& c : path) c = FoldCase(c);
  return path;
}

// A mutex name of fixed length for any path: FNV-1a, 64 bits, in hex.
std::string MutexSuffix(const std::string& path) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (unsigned char c : path) {
    hash ^= c;
    hash *= 0x100000001b3u;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return hex;
}

}  // namespace

namespace windows {

HANDLE OpenDirectoryHold(const char* directory) {
  std::string path = FoldedFinalPath(directory);
  if (path.empty()) return nullptr;
  std::string name = "bbs-text-tools-directory-" + MutexSuffix(path);
  // Across all sessions where the system allows it (a scheduled run and one
  // by hand), otherwise within this session.
  HANDLE mutex = CreateMutexA(nullptr, FALSE, ("Global\\" + name).c_str());
  if (mutex == nullptr) mutex = CreateMutexA(nullptr, FALSE, ("Local\\" + name).c_str());
  return mutex;
}

}  // namespace windows

Code HoldCurrentDirectory() {
  windows::OwnedHandle mutex(windows::OpenDirectoryHold("."));
  if (!mutex.Valid()) return 0;
  // Held until the process ends: the handle taken is never closed. The wait
  // is bounded, as another program can hold the mutex for ever. A break while
  // waiting ends the run as at any other point.
  DWORD waited = WaitForSingleObject(mutex.Get(), kHoldWaitSeconds * 1000);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
    (void)mutex.Release();
    return 0;
  }
  return waited == WAIT_TIMEOUT ? 5 : 0;
}

}  // namespace host
