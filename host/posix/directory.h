// A directory the POSIX host works in: its descriptor and its kept entries.
//
// The text directory is one such object, opened once by ChangeDirectory;
// every file step acts relative to its descriptor (openat, fstatat, unlinkat,
// renameat2), so no step joins a path again and a directory replaced at its
// path meanwhile is not followed. A name with a directory part of its own
// opens that part, relative to the text directory, as an object of its own
// for the one step.
#pragma once

#include <fcntl.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "host/entry_rules.h"
#include "host/host.h"
#include "host/posix/entries.h"
#include "host/posix/handle.h"

namespace host::posix {

class Directory {
 public:
  // Opens path relative to the directory at descriptor at; its entries are
  // read when first needed.
  [[nodiscard]] Code Open(int at, const char* path);
  // The descriptor file steps act relative to: the process's current
  // directory until one is opened.
  int Fd() const { return fd_.Valid() ? fd_.Get() : AT_FDCWD; }
  KeptEntries& Entries() { return entries_; }
  // A file the run created here: the name exactly as it was created and
  // which file the creating descriptor held. A rename of a name that matches
  // it takes that exact name, and only while it reaches that file. The text
  // directory keeps its records for the run; a directory part of a name is
  // opened for one step, and its records go with it.
  // held is a descriptor of the file, kept open for the run, so that no
  // other file can take its identity (device and inode) meanwhile.
  struct Created {
    std::string name;
    int held = -1;
  };
  std::vector<Created>& CreatedHere() { return created_; }

  Directory() = default;
  ~Directory() { ForgetCreated(); }
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  // Holds the directory against a second run until the object goes (flock
  // on a descriptor of its own, opened for reading).
  [[nodiscard]] Code Hold();
  // Notes that a step changed the directory's entries.
  void NoteChange() { changed_ = true; }
  // Puts the changes noted since the last commit on stable storage: fsync of
  // a descriptor of the directory opened for reading (the directory's own
  // may be O_PATH, which cannot be synced). Nothing noted, nothing synced; a
  // file system that cannot sync a directory (EINVAL) has nothing waiting.
  [[nodiscard]] Code Commit();

 private:
  void ForgetCreated();

  Descriptor fd_;
  Descriptor hold_;
  KeptEntries entries_;
  std::vector<Created> created_;
  bool changed_ = false;
};

// The text directory.
Directory& TextDirectory();

// What an attempt answered, and what a failure rested on.
struct Answer {
  Code code;
  Basis basis;
};

// Makes the attempt on the directories' entries, reading those not kept yet.
// Only where the rules say a fresh look may explain the answer
// (FreshLookMayExplain), it reads them afresh and makes the attempt once
// more; that answer stands.
template <typename Attempt>
[[nodiscard]] Code TryWithFreshLook(std::initializer_list<Directory*> directories,
                                    Attempt attempt) {
  bool keptFromBefore = false;
  for (Directory* directory : directories) {
    if (directory->Entries().Kept()) {
      keptFromBefore = true;
    } else if (Code code = directory->Entries().Reread(directory->Fd()); code != 0) {
      return code;
    }
  }
  Answer answer = attempt();
  if (!FreshLookMayExplain(answer.code, answer.basis, keptFromBefore)) return answer.code;
  for (Directory* directory : directories)
    if (Code code = directory->Entries().Reread(directory->Fd()); code != 0) return code;
  return attempt().code;
}

// A name split into the directory it lies in and its last part. The last
// part views the name given.
class Place {
 public:
  // Code 0, or why the directory part cannot be opened.
  [[nodiscard]] Code Open(const char* name);
  Directory& In() { return ownOpened_ ? own_ : TextDirectory(); }
  std::string_view Base() const { return base_; }

 private:
  Directory own_;
  bool ownOpened_ = false;
  std::string_view base_;
};

}  // namespace host::posix
