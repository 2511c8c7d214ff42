// The directory a run on Windows works in: its handle and the hold between
// runs, as the POSIX host's directory object holds its descriptor and hold.
//
// Win32 opens no name relative to a handle, so a step's name resolves against
// the process's current directory, which the change of directory makes the
// text directory; the system resolves such a name through its own handle of
// that directory, never by its path again. The object's handle is opened so
// that nobody may delete the directory meanwhile: no rename or removal of it
// (nor, on NTFS, of any directory above it while it is open) can succeed for
// as long as the run lasts, so the path the run was given keeps reaching
// what the handle reaches.
//
// It keeps no entries: the file system itself matches a name without regard
// to letter case, so no listing is needed to find a name's variant; the
// spelling a step frees is read by a search just before the step.
#pragma once

#include "host/host.h"
#include "host/windows/handle.h"
#include "host/windows/win32.h"

namespace host::windows {

class Directory {
 public:
  // Makes path the current directory and opens it; the hold of the
  // directory before is let go of. A directory that cannot be opened so
  // fails the change with the system's reason.
  [[nodiscard]] Code Open(const char* path);
  // Waits, bounded, until no other run holds the directory, then holds it
  // for as long as the object. Until a directory is opened, the current one.
  [[nodiscard]] Code Hold();
  // Puts the run's changes to the directory on stable storage, as far as
  // the system lets a program: directory.cpp says what holds.
  [[nodiscard]] Code Commit() const;

 private:
  OwnedHandle handle_;
  OwnedHandle hold_;
};

Directory& TextDirectory();

// The mutex for the directory, not yet waited for; null when the directory's
// final path cannot be had or the mutex cannot be made.
HANDLE OpenDirectoryHold(const char* directory);

}  // namespace host::windows
