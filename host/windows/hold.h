// The text directory of a run on Windows: its handle, opened once by the
// change of directory, and the named mutex that holds it against a second run.
#pragma once

#include "host/host.h"
#include "host/windows/handle.h"
#include "host/windows/win32.h"

namespace host::windows {

class Directory {
 public:
  // Makes path the current directory and opens it; the hold of the
  // directory before is let go of.
  [[nodiscard]] Code Open(const char* path);
  // Waits, bounded, until no other run holds the directory, then holds it
  // for as long as the object. Until a directory is opened, the current one.
  [[nodiscard]] Code Hold();

 private:
  OwnedHandle handle_;
  OwnedHandle hold_;
};

Directory& TextDirectory();

// The mutex for the directory, not yet waited for; null when the directory's
// final path cannot be had or the mutex cannot be made.
HANDLE OpenDirectoryHold(const char* directory);

}  // namespace host::windows
