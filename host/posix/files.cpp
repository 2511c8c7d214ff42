// Files, directories and drives on POSIX.
//
// The programs were written for a file system that ignores letter case, never
// replaces a file on rename and keeps a read-only attribute. This file gives
// them the same on POSIX, in a directory that other accounts write too:
// - a name's last component is found without regard to ASCII case: the exact
//   name when it exists, otherwise the case variant first in byte order among
//   the directory's entries, read once for the run (entries.h);
// - a rename whose new name is a case variant of the name the step before
//   freed takes that name's spelling, so a DOS program that keeps its own
//   list of names finds the file where it left one;
// - a file with no write bit at all is read-only, also for root;
// - a rename never replaces anything, whatever the letter case of the name in
//   its way (no_replace.h);
// - a file is read only when it is a plain file reached without a link, and
//   a file is written only when this run created it, afresh and exclusively;
// - there are no drive letters.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/host.h"
#include "host/letters.h"
#include "host/memory.h"
#include "host/posix/entries.h"
#include "host/posix/error_table.h"
#include "host/posix/handle.h"
#include "host/posix/no_replace.h"
#include "host/posix/syscall.h"

namespace host {
namespace {

using posix::CodeOfErrno;
using posix::Descriptor;
using posix::Doing;
using posix::RetryOnInterrupt;

constexpr Code kFileNotFound = 2;
constexpr Code kAccessDenied = 5;

// The current directory's entries, kept for the run.
posix::KeptEntries g_entries;
// The file the step before deleted or renamed away, as it was spelled; empty
// after any other step.
std::string g_freed;
// The file last opened for reading while it is open: a file created meanwhile
// is meant to replace it, and takes its owner and permissions.
int g_reading = -1;

// A name split into its directory part (with its trailing '/', or empty for
// the current directory) and its last component; both view the name.
struct SplitName {
  std::string_view directory;
  std::string_view base;
};

std::string Join(std::string_view directory, std::string_view base) {
  std::string path(directory);
  path += base;
  return path;
}

SplitName Split(std::string_view name) {
  std::size_t slash = name.rfind('/');
  if (slash == std::string_view::npos) return {std::string_view(), name};
  return {name.substr(0, slash + 1), name.substr(slash + 1)};
}

int Lstat(const std::string& name, struct stat& status) {
  return RetryOnInterrupt([&] { return lstat(name.c_str(), &status); });
}

bool ReadOnly(const struct stat& status) {
  return S_ISREG(status.st_mode) && (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

int DescriptorOf(File file) { return static_cast<int>(file.value); }

// Finds the file that name reaches: its exact spelling to path and its own
// status (links not followed) to status.
Code Locate(const char* name, std::string& path, struct stat& status) {
  path = name;
  if (Lstat(path, status) == 0) return 0;
  if (errno != ENOENT) return CodeOfErrno(errno, Doing::kNaming);
  SplitName split = Split(name);
  bool read = false;
  if (Code code = g_entries.Use(split.directory, read); code != 0) return code;
  for (;;) {
    if (std::string chosen = g_entries.Choose(split.base); !chosen.empty()) {
      path = Join(split.directory, chosen);
      if (Lstat(path, status) == 0) return 0;
      if (errno != ENOENT) return CodeOfErrno(errno, Doing::kNaming);
    }
    // Not there, or gone since the entries were read: decided on a fresh read.
    if (read) return kFileNotFound;
    if (Code code = g_entries.Reread(); code != 0) return code;
    read = true;
  }
}

// Opens a plain file for reading, never through a link at its own name and
// never waiting on a FIFO or a device.
Code OpenPlainFile(const std::string& path, Descriptor& opened) {
  Descriptor fd(RetryOnInterrupt([&] {
    return open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  }));
  if (!fd.Valid()) {
    int error = errno;
    // A link at the name itself is refused; a loop in a directory part of
    // the path is the path's failure, as any other.
    struct stat status;
    if (error == ELOOP && Lstat(path, status) == 0 && S_ISLNK(status.st_mode)) return kAccessDenied;
    return CodeOfErrno(error, Doing::kNaming);
  }
  struct stat status;
  if (fstat(fd.Get(), &status) != 0) return CodeOfErrno(errno, Doing::kNaming);
  if (!S_ISREG(status.st_mode)) return kAccessDenied;
  opened.Reset(fd.Release());
  return 0;
}

// Gives a created file the owner, group and permission bits of the file it
// is meant to replace (model, its status), through its descriptor. An owner
// that cannot be given (a run that is not root) is kept as it is. A model
// that allows no write at all keeps the owner's write bit: the new file must
// never become read-only by this copy, or it would stand in the way of the
// next run.
Code CopyOwnership(int fd, const struct stat& model) {
  if (fchown(fd, model.st_uid, model.st_gid) != 0) {
    if (errno != EPERM) return CodeOfErrno(errno, Doing::kNaming);
    (void)fchown(fd, static_cast<uid_t>(-1), model.st_gid);
  }
  mode_t mode = model.st_mode & 07777;
  if ((mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) mode |= S_IWUSR;
  if (fchmod(fd, mode) != 0) return CodeOfErrno(errno, Doing::kNaming);
  return 0;
}

}  // namespace

void SelectDrive(int) {}

int CurrentDrive() { return kNoDrive; }

namespace {

// The calls themselves; the entry points below run them through the memory
// guard.

Code ChangeDirectoryUnguarded(const char* path) {
  g_freed.clear();
  if (RetryOnInterrupt([&] { return chdir(path); }) != 0)
    return CodeOfErrno(errno, Doing::kDirectory);
  g_entries.Forget();
  return 0;
}

Code DeleteFileUnguarded(const char* name) {
  g_freed.clear();
  std::string path;
  struct stat status;
  if (Code code = Locate(name, path, status); code != 0) return code;
  if (S_ISDIR(status.st_mode) || ReadOnly(status)) return kAccessDenied;
  if (RetryOnInterrupt([&] { return unlink(path.c_str()); }) != 0)
    return CodeOfErrno(errno, Doing::kNaming);
  SplitName split = Split(path);
  g_entries.Removed(split.directory, split.base);
  g_freed = std::move(path);
  return 0;
}

Code RenameFileUnguarded(const char* oldName, const char* newName) {
  std::string freed;
  freed.swap(g_freed);
  SplitName from = Split(oldName);
  SplitName to = Split(newName);
  SplitName was = Split(freed);
  // The new name as the letter-case rules spell it.
  std::string target = newName;
  if (!freed.empty() && was.directory == to.directory && SameIgnoringCase(was.base, to.base))
    target = freed;
  // Entries kept from before may be stale: what they alone could have made
  // fail is decided once more on a fresh read. The entries are kept for one
  // directory, so a rename between two reads both afresh.
  const bool oneDirectory = from.directory == to.directory;
  bool fresh = false;
  for (;;) {
    bool read = false;
    if (Code code = g_entries.Use(from.directory, read); code != 0) return code;
    fresh = fresh || read || !oneDirectory;
    Code refused = 0;
    std::string source;
    if (std::string chosen = g_entries.Choose(from.base); !chosen.empty()) {
      // The exact name first, else its first variant.
      source = Join(from.directory, chosen);
      if (!oneDirectory) {
        if (Code code = g_entries.Use(to.directory, read); code != 0) return code;
      }
      // The new name must be free in every letter case.
      if (g_entries.HasVariant(to.base)) refused = kAccessDenied;
    } else {
      refused = kFileNotFound;
    }
    if (refused == 0) {
      // The kernel refuses a new name that exists as spelled, whatever the
      // kept entries say.
      if (posix::RenameNoReplace(source.c_str(), target.c_str()) == 0) {
        SplitName moved = Split(source);
        g_entries.Removed(moved.directory, moved.base);
        g_entries.Added(to.directory, Split(target).base);
        g_freed = std::move(source);
        return 0;
      }
      if (errno != ENOENT || fresh) return CodeOfErrno(errno, Doing::kNaming);
    } else if (fresh) {
      return refused;
    }
    if (Code code = g_entries.Reread(); code != 0) return code;
    fresh = true;
  }
}

Code OpenForReadingUnguarded(const char* name, File& file) {
  g_freed.clear();
  std::string path(name);
  Descriptor fd;
  Code code = OpenPlainFile(path, fd);
  if (code == kFileNotFound) {
    struct stat status;
    if (Code located = Locate(name, path, status); located != 0) return located;
    code = OpenPlainFile(path, fd);
  }
  if (code != 0) return code;
  g_reading = fd.Release();
  file.value = g_reading;
  return 0;
}

Code CreateForWritingUnguarded(const char* name, File& file) {
  g_freed.clear();
  // Whatever stands at the name in any letter case is a leftover of an
  // earlier run or of another program: a link, a FIFO, a device, a file. It
  // is removed (the entry, never what a link points to) and the file created
  // afresh, so that nothing is ever written through a name this run did not
  // make. A plain file with no write bit is read-only and a directory is
  // nobody's leftover: both stop the step before anything is removed.
  SplitName split = Split(name);
  bool read = false;
  if (Code code = g_entries.Use(split.directory, read); code != 0) return code;
  if (!read) {
    if (Code code = g_entries.Reread(); code != 0) return code;
  }
  std::vector<std::string> leftovers = g_entries.Variants(split.base);
  for (const std::string& leftover : leftovers) {
    struct stat status;
    if (Lstat(Join(split.directory, leftover), status) != 0) {
      if (errno == ENOENT) continue;
      return CodeOfErrno(errno, Doing::kNaming);
    }
    if (S_ISDIR(status.st_mode) || ReadOnly(status)) return kAccessDenied;
  }
  for (const std::string& leftover : leftovers) {
    std::string path = Join(split.directory, leftover);
    if (RetryOnInterrupt([&] { return unlink(path.c_str()); }) != 0 && errno != ENOENT)
      return CodeOfErrno(errno, Doing::kNaming);
    g_entries.Removed(split.directory, leftover);
  }
  // A file created while another is open for reading is meant to replace it.
  // It is created private and then given that file's owner and permissions,
  // so that it is never more open than that file.
  struct stat model;
  const bool replaces = g_reading >= 0;
  if (replaces && fstat(g_reading, &model) != 0) return CodeOfErrno(errno, Doing::kNaming);
  Descriptor fd(RetryOnInterrupt([&] {
    return open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                replaces ? 0600 : 0666);
  }));
  if (!fd.Valid()) return CodeOfErrno(errno, Doing::kNaming);
  if (replaces) {
    if (Code code = CopyOwnership(fd.Get(), model); code != 0) {
      // The file this step just made goes again: a failed step leaves nothing.
      RetryOnInterrupt([&] { return unlink(name); });
      return code;
    }
  }
  g_entries.Added(split.directory, split.base);
  file.value = fd.Release();
  return 0;
}

}  // namespace

// Memory refused anywhere in a call answers 8 (host/memory.h). What a call
// does after its change to the directory takes no memory that could be
// refused: the kept entries record it or forget themselves, and the freed
// name is moved, not copied.
Code ChangeDirectory(const char* path) {
  return memory::Guard([&] { return ChangeDirectoryUnguarded(path); });
}

Code DeleteFile(const char* name) {
  return memory::Guard([&] { return DeleteFileUnguarded(name); });
}

Code RenameFile(const char* oldName, const char* newName) {
  return memory::Guard([&] { return RenameFileUnguarded(oldName, newName); });
}

Code OpenForReading(const char* name, File& file) {
  return memory::Guard([&] { return OpenForReadingUnguarded(name, file); });
}

Code CreateForWriting(const char* name, File& file) {
  return memory::Guard([&] { return CreateForWritingUnguarded(name, file); });
}

Code ReadFile(File file, void* buffer, std::size_t capacity, std::size_t& got) {
  got = 0;
  ssize_t count = RetryOnInterrupt([&] { return read(DescriptorOf(file), buffer, capacity); });
  if (count < 0) return CodeOfErrno(errno, Doing::kTransfer);
  got = static_cast<std::size_t>(count);
  return 0;
}

Code WriteFile(File file, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size != 0) {
    ssize_t put = RetryOnInterrupt([&] { return write(DescriptorOf(file), bytes, size); });
    if (put < 0) return CodeOfErrno(errno, Doing::kTransfer);
    if (put == 0) return 101;  // the medium took nothing: the write fell short
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
  return 0;
}

Code CommitFile(File file) {
  if (RetryOnInterrupt([&] { return fsync(DescriptorOf(file)); }) != 0) {
    // A file that cannot be synchronised at all (a special file) has nothing
    // waiting to reach a disk.
    if (errno == EINVAL) return 0;
    return CodeOfErrno(errno, Doing::kTransfer);
  }
  return 0;
}

Code CloseFile(File file) {
  if (DescriptorOf(file) == g_reading) g_reading = -1;
  // Never retried: on Linux the descriptor is released even when close reports
  // EINTR, and a second close could hit a descriptor opened since.
  if (close(DescriptorOf(file)) != 0 && errno != EINTR) return CodeOfErrno(errno, Doing::kTransfer);
  return 0;
}

}  // namespace host
