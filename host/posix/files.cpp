// Files, directories and drives on POSIX.
//
// The programs were written for a file system that ignores letter case, never
// replaces a file on rename and keeps a read-only attribute. This file gives
// them the same on POSIX:
// - a name's last component is found without regard to ASCII case: the exact
//   name when it exists (the directory is not looked at), otherwise the case
//   variant first in byte order among the directory's entries (listing.cpp);
// - a file with no write bit at all is read-only, also for root;
// - a rename never replaces anything, whatever the letter case of the name in
//   its way;
// - there are no drive letters.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host/host.h"
#include "host/posix/error_table.h"
#include "host/posix/listing.h"
#include "host/posix/names.h"
#include "host/posix/syscall.h"

namespace host {
namespace {

using posix::CodeOfErrno;
using posix::Doing;
using posix::OfferMatches;
using posix::RetryOnInterrupt;
using posix::VariantChoice;

constexpr Code kFileNotFound = 2;
constexpr Code kAccessDenied = 5;

// A name split into its directory part (with its trailing '/', or empty for
// the current directory) and its last component.
struct SplitName {
  std::string directory;
  std::string base;
};

SplitName Split(const char* name) {
  std::string whole(name);
  std::size_t slash = whole.rfind('/');
  if (slash == std::string::npos) return {std::string(), whole};
  return {whole.substr(0, slash + 1), whole.substr(slash + 1)};
}

int Lstat(const char* name, struct stat& status) {
  return RetryOnInterrupt([&] { return lstat(name, &status); });
}

// Finds the existing file that name reaches. Its path goes to path and its own
// status (links not followed) to status.
Code Locate(const char* name, std::string& path, struct stat& status) {
  if (Lstat(name, status) == 0) {
    path = name;
    return 0;
  }
  if (errno != ENOENT) return CodeOfErrno(errno, Doing::kNaming);
  SplitName split = Split(name);
  VariantChoice choice(split.base);
  if (Code code = OfferMatches(split.directory, &choice, nullptr); code != 0) return code;
  if (!choice.Found()) return kFileNotFound;
  path = split.directory + std::string(choice.Chosen());
  if (Lstat(path.c_str(), status) != 0) return CodeOfErrno(errno, Doing::kNaming);
  return 0;
}

bool ReadOnly(const struct stat& status) {
  return !S_ISLNK(status.st_mode) && (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

int Descriptor(File file) { return static_cast<int>(file.value); }

// Renames without ever replacing newName. renameat2 with RENAME_NOREPLACE does
// it atomically. Some file systems (FUSE ones among them) refuse the flag with
// EINVAL; there the fallback checks that newName is free and then renames.
// Its race: a file that another process creates under newName between the
// check and the rename is replaced. Neither program creates the names it
// renames onto, so only an outside writer inside that window can lose a file.
int RenameNoReplace(const char* oldName, const char* newName) {
  int result = RetryOnInterrupt(
      [&] { return renameat2(AT_FDCWD, oldName, AT_FDCWD, newName, RENAME_NOREPLACE); });
  if (result == 0 || (errno != EINVAL && errno != ENOSYS)) return result;
  struct stat status;
  if (Lstat(newName, status) == 0) {
    errno = EEXIST;
    return -1;
  }
  if (errno != ENOENT) return -1;
  return RetryOnInterrupt([&] { return rename(oldName, newName); });
}

}  // namespace

void SelectDrive(int) {}

int CurrentDrive() { return kNoDrive; }

Code ChangeDirectory(const char* path) {
  if (RetryOnInterrupt([&] { return chdir(path); }) != 0)
    return CodeOfErrno(errno, Doing::kDirectory);
  posix::ForgetEntries();
  return 0;
}

Code DeleteFile(const char* name) {
  std::string path;
  struct stat status;
  if (Code code = Locate(name, path, status); code != 0) return code;
  if (S_ISDIR(status.st_mode) || ReadOnly(status)) return kAccessDenied;
  if (RetryOnInterrupt([&] { return unlink(path.c_str()); }) != 0)
    return CodeOfErrno(errno, Doing::kNaming);
  return 0;
}

Code RenameFile(const char* oldName, const char* newName) {
  SplitName from = Split(oldName);
  SplitName to = Split(newName);
  VariantChoice source(from.base);
  VariantChoice target(to.base);
  std::string sourcePath(oldName);
  if (from.directory == to.directory) {
    // One look at the directory finds the source, its exact name first, and
    // any case variant of the new name.
    bool seen = true;
    if (Code code = OfferMatches(to.directory, &source, &target, &seen); code != 0) return code;
    // A directory that ignores case itself finds the source in any case, and
    // refuses a new name taken in any case, by the rename alone.
    if (seen) {
      if (!source.Found()) return kFileNotFound;
      if (target.Found()) return kAccessDenied;
      if (!source.Exact()) sourcePath = from.directory + std::string(source.Chosen());
    }
  } else {
    struct stat status;
    bool exactSource = Lstat(oldName, status) == 0;
    if (!exactSource && errno != ENOENT) return CodeOfErrno(errno, Doing::kNaming);
    if (!exactSource) {
      if (Code code = OfferMatches(from.directory, &source, nullptr); code != 0) return code;
      if (!source.Found()) return kFileNotFound;
      sourcePath = from.directory + std::string(source.Chosen());
    }
    if (Code code = OfferMatches(to.directory, &target, nullptr); code != 0) return code;
    if (target.Found()) return kAccessDenied;
  }
  if (RenameNoReplace(sourcePath.c_str(), newName) != 0) return CodeOfErrno(errno, Doing::kNaming);
  return 0;
}

Code OpenForReading(const char* name, File& file) {
  std::string path;
  struct stat status;
  if (Code code = Locate(name, path, status); code != 0) return code;
  int fd = RetryOnInterrupt([&] { return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY); });
  if (fd < 0) return CodeOfErrno(errno, Doing::kNaming);
  // A directory opens for reading on POSIX; the programs' platform refuses it.
  // A status that cannot be read is the device's failure, as any other.
  Code refused = 0;
  if (fstat(fd, &status) != 0)
    refused = CodeOfErrno(errno, Doing::kNaming);
  else if (S_ISDIR(status.st_mode))
    refused = kAccessDenied;
  if (refused != 0) {
    close(fd);
    return refused;
  }
  file.value = fd;
  return 0;
}

Code CreateForWriting(const char* name, File& file) {
  // An existing file under any case variant is cut; otherwise the file is
  // created under the name exactly as given.
  std::string path(name);
  struct stat status;
  bool exists = Lstat(name, status) == 0;
  if (!exists) {
    if (errno != ENOENT) return CodeOfErrno(errno, Doing::kNaming);
    SplitName split = Split(name);
    VariantChoice choice(split.base);
    if (Code code = OfferMatches(split.directory, &choice, nullptr); code != 0) return code;
    if (choice.Found()) {
      path = split.directory + std::string(choice.Chosen());
      exists = true;
    }
  }
  // What the name finally reaches decides whether it may be cut: a dangling
  // link reaches nothing yet and is created through; any other failure to
  // look is the step's failure, before anything is cut.
  if (exists) {
    if (RetryOnInterrupt([&] { return stat(path.c_str(), &status); }) == 0) {
      if (S_ISDIR(status.st_mode) || ReadOnly(status)) return kAccessDenied;
    } else if (errno != ENOENT) {
      return CodeOfErrno(errno, Doing::kNaming);
    }
  }
  int fd = RetryOnInterrupt([&] {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  });
  if (fd < 0) return CodeOfErrno(errno, Doing::kNaming);
  file.value = fd;
  return 0;
}

Code ReadFile(File file, void* buffer, std::size_t capacity, std::size_t& got) {
  got = 0;
  ssize_t count = RetryOnInterrupt([&] { return read(Descriptor(file), buffer, capacity); });
  if (count < 0) return CodeOfErrno(errno, Doing::kTransfer);
  got = static_cast<std::size_t>(count);
  return 0;
}

Code WriteFile(File file, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size != 0) {
    ssize_t put = RetryOnInterrupt([&] { return write(Descriptor(file), bytes, size); });
    if (put < 0) return CodeOfErrno(errno, Doing::kTransfer);
    if (put == 0) return 101;  // the medium took nothing: the write fell short
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
  return 0;
}

Code CommitFile(File file) {
  if (RetryOnInterrupt([&] { return fsync(Descriptor(file)); }) != 0) {
    // A file that cannot be synchronised at all (a special file) has nothing
    // waiting to reach a disk.
    if (errno == EINVAL) return 0;
    return CodeOfErrno(errno, Doing::kTransfer);
  }
  return 0;
}

Code CloseFile(File file) {
  // Never retried: on Linux the descriptor is released even when close reports
  // EINTR, and a second close could hit a descriptor opened since.
  if (close(Descriptor(file)) != 0 && errno != EINTR) return CodeOfErrno(errno, Doing::kTransfer);
  return 0;
}

}  // namespace host
