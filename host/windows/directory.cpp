// The text directory on Windows, and holding it against a second run in it.
//
// The directory's own handle asks to traverse it and lets others read and
// write it but not delete it: a rename or removal needs delete access, so the
// system refuses it while the handle is open.
//
// A named mutex stands for the directory: its name comes from the
// directory's final path (the system's own spelling, whatever letter case or
// drive alias the run used), so every run in one directory meets the same
// mutex. The system releases it when the process ends, however the run ends;
// a mutex left by a run that ended without releasing it is granted to the
// next waiter all the same.
#include "host/windows/directory.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "host/host.h"
#include "host/letters.h"
#include "host/windows/error_table.h"
#include "host/windows/handle.h"
#include "host/windows/paths.h"

namespace host {
namespace {

// Opens a directory for its final path alone; any other program may go on
// doing with it what it likes.
HANDLE OpenDirectory(const char* name) {
  return CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Opens a directory to work in, so that it stays where it is: traverse
// access is checked against other handles' sharing, and delete is not shared.
HANDLE OpenWorkingDirectory(const char* name) {
  return CreateFileA(name, FILE_TRAVERSE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// A mutex name of fixed length for any path: FNV-1a, 64 bits, in hex.
std::string MutexSuffix(const std::string& path) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (unsigned char c : path) {
    hash ^= c;
    hash *= 0x100000001b3u;
  }
  char hex[17];
  // 16 digits and the NUL: it always fits.
  (void)std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return hex;
}

// The mutex for the open directory: named after its final path, upper case
// in ASCII.
HANDLE HoldFor(HANDLE directory) {
  std::string path = windows::FinalPathOf(directory);
  if (path.empty()) return nullptr;
  for (char& c : path) c = FoldCase(c);
  std::string name = "bbs-text-tools-directory-" + MutexSuffix(path);
  // Across all sessions where the system allows it (a scheduled run and one
  // by hand), otherwise within this session.
  HANDLE mutex = CreateMutexA(nullptr, FALSE, ("Global\\" + name).c_str());
  if (mutex == nullptr) mutex = CreateMutexA(nullptr, FALSE, ("Local\\" + name).c_str());
  return mutex;
}

}  // namespace

namespace windows {

HANDLE OpenDirectoryHold(const char* directory) {
  OwnedHandle handle(OpenDirectory(directory));
  return handle.Valid() ? HoldFor(handle.Get()) : nullptr;
}

Code Directory::Open(const char* path) {
  if (!SetCurrentDirectoryA(path)) return CodeOfError(GetLastError(), Doing::kDirectory);
  // "." resolves through the system's handle of the current directory, so
  // this is the directory just made current, whatever its path reaches now.
  OwnedHandle opened(OpenWorkingDirectory("."));
  if (!opened.Valid()) return CodeOfError(GetLastError(), Doing::kDirectory);
  handle_.Reset(opened.Release());
  hold_.Reset();
  return 0;
}

// Windows gives a program no call that puts a directory's entries on stable
// storage: FlushFileBuffers refuses a directory's handle, and flushing the
// whole volume takes an administrator's handle on it. What holds instead: NTFS
// writes every delete and rename into its journal and commits that on its own
// within seconds, so after a power cut the directory shows each change whole
// or not at all, and only the last changes of a run may be missing. Nothing
// to call, so nothing fails.
Code Directory::Commit() const { return 0; }

Code Directory::Hold() {
  if (!handle_.Valid()) handle_.Reset(OpenDirectory("."));
  OwnedHandle mutex(handle_.Valid() ? HoldFor(handle_.Get()) : nullptr);
  if (!mutex.Valid()) return 0;
  // The wait is bounded, as another program can hold the mutex for ever. A
  // break while waiting ends the run as at any other point.
  DWORD waited = WaitForSingleObject(mutex.Get(), kHoldWaitSeconds * 1000);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
    hold_.Reset(mutex.Release());
    return 0;
  }
  return waited == WAIT_TIMEOUT ? 5 : 0;
}

Directory& TextDirectory() {
  static Directory text;
  return text;
}

}  // namespace windows

Code HoldCurrentDirectory() { return windows::TextDirectory().Hold(); }

Code CommitDirectory() { return windows::TextDirectory().Commit(); }

}  // namespace host
