// Files, directories and drives on POSIX: how this host keeps the rules of
// host.h on a file system that tells letter case apart, replaces a file on
// rename and knows no read-only attribute.
// - Every step acts relative to the text directory's descriptor
//   (directory.h), on the entry fstatat shows without following a link.
// - A name not there as spelled is matched among the directory's entries,
//   read once for the run and kept (entries.h); an answer the kept entries
//   could explain is decided once more on a fresh read.
// - A file with no write bit at all is read-only, also for root.
// - A rename is one call that never replaces (no_replace.h).
// - The list is opened without following a link and without waiting on a
//   FIFO or a device; its type is checked on the descriptor.
// - The temporary is created with O_CREAT|O_EXCL|O_NOFOLLOW once every
//   leftover at its name has been removed by unlinkat.
// - A replacement takes its model's owner, group and permission bits through
//   its descriptor.
// - There are no drive letters.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "host/entry_rules.h"
#include "host/host.h"
#include "host/posix/directory.h"
#include "host/posix/error_table.h"
#include "host/posix/handle.h"
#include "host/posix/no_replace.h"
#include "host/posix/syscall.h"
#include "host/posix/write_all.h"

namespace host {
namespace {

using posix::Answer;
using posix::CodeOfErrno;
using posix::Descriptor;
using posix::Directory;
using posix::Doing;
using posix::Place;
using posix::RetryOnInterrupt;
using posix::TryWithFreshLook;

constexpr Code kFileNotFound = 2;
constexpr Code kWriteFellShort = 101;

int DescriptorOf(File file) { return static_cast<int>(file.value); }

Code NamingError() { return CodeOfErrno(errno, Doing::kNaming); }

// The facts the rules need, from an entry's own status.
EntryFacts FactsOf(const struct stat& status) {
  EntryFacts facts;
  if (S_ISREG(status.st_mode)) {
    facts.kind = EntryKind::kPlainFile;
    facts.readOnly = (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  } else if (S_ISDIR(status.st_mode)) {
    facts.kind = EntryKind::kDirectory;
  } else if (S_ISLNK(status.st_mode)) {
    facts.kind = EntryKind::kLink;
  } else {
    facts.kind = EntryKind::kSpecial;
  }
  return facts;
}

// An entry of a directory: its spelling there and its own status.
struct Found {
  Code code = 0;
  std::string spelling;
  struct stat status = {};
};

Found StatusAt(Directory& directory, std::string_view spelling) {
  Found found{0, std::string(spelling), {}};
  if (RetryOnInterrupt([&] {
        return fstatat(directory.Fd(), found.spelling.c_str(), &found.status, AT_SYMLINK_NOFOLLOW);
      }) != 0)
    found.code = NamingError();
  return found;
}

// The entry a name reaches: its exact spelling when it is there, otherwise
// the kept entries' choice.
Found Locate(Directory& directory, std::string_view base) {
  Found found = StatusAt(directory, base);
  if (found.code != kFileNotFound) return found;
  found.code = TryWithFreshLook({&directory}, [&]() -> Answer {
    std::string chosen = directory.Entries().Choose(base);
    if (chosen.empty()) return {kFileNotFound, true};
    found = StatusAt(directory, chosen);
    return {found.code, found.code == kFileNotFound};
  });
  return found;
}

// The name given with its last part spelled as the directory held it.
void ReportFreed(const char* name, std::string_view base, const std::string& spelling,
                 char* freed) {
  std::size_t size = std::strlen(name);
  std::memcpy(freed, name, size - base.size());
  std::memcpy(freed + size - base.size(), spelling.data(), spelling.size());
  freed[size] = '\0';
}

// Opens the entry for reading, without following a link at its name and
// without waiting on a FIFO or a device, and only when the rules let it be
// read as the list.
Code OpenPlainFile(Directory& directory, const std::string& spelling, File& file) {
  Descriptor fd(RetryOnInterrupt([&] {
    return openat(directory.Fd(), spelling.c_str(),
                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  }));
  if (!fd.Valid()) {
    if (errno != ELOOP) return NamingError();
    // A link at the name itself (the name has no directory part of its own).
    return MayReadAsList({EntryKind::kLink, false, true});
  }
  struct stat status;
  if (fstat(fd.Get(), &status) != 0) return NamingError();
  if (Code refused = MayReadAsList(FactsOf(status)); refused != 0) return refused;
  file.value = fd.Release();
  return 0;
}

// Gives a created file the owner, group and permission bits of the file it
// is to replace (model, open for reading), through the two descriptors. An owner that
// cannot be given (a run that is not root) is kept as it is. A model that
// allows no write at all keeps the owner's write bit: the new file must never
// become read-only by this copy, or it would stand in the way of the next run.
Code CopyProtection(int fd, int modelFd) {
  struct stat model;
  if (fstat(modelFd, &model) != 0) return NamingError();
  if (fchown(fd, model.st_uid, model.st_gid) != 0) {
    if (errno != EPERM) return NamingError();
    (void)fchown(fd, static_cast<uid_t>(-1), model.st_gid);
  }
  mode_t mode = model.st_mode & 07777;
  if ((mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) mode |= S_IWUSR;
  if (fchmod(fd, mode) != 0) return NamingError();
  return 0;
}

// Removes whatever stands at the name in any letter case, read afresh: a
// link, a FIFO, a device, a file left by an earlier run or another program
// (the entry, never what a link points to). Every leftover is looked at
// before any goes, so one the rules keep stops the step with nothing removed.
Code RemoveLeftovers(Directory& directory, std::string_view base) {
  if (Code code = directory.Entries().Reread(directory.Fd()); code != 0) return code;
  std::vector<std::string> leftovers = directory.Entries().Variants(base);
  for (const std::string& leftover : leftovers) {
    Found found = StatusAt(directory, leftover);
    if (found.code == kFileNotFound) continue;
    if (found.code != 0) return found.code;
    if (Code refused = MayRemoveLeftover(FactsOf(found.status)); refused != 0) return refused;
  }
  for (const std::string& leftover : leftovers) {
    if (RetryOnInterrupt([&] { return unlinkat(directory.Fd(), leftover.c_str(), 0); }) != 0 &&
        errno != ENOENT)
      return NamingError();
    directory.Entries().Removed(leftover);
  }
  return 0;
}

// Creates the file afresh at the name, giving it the protection of model (a
// file open for reading) when there is one, so that it is never more open
// than model.
Code Create(const char* name, const File* model, File& file) {
  Place place;
  if (Code code = place.Open(name); code != 0) return code;
  Directory& directory = place.In();
  const std::string base(place.Base());
  if (Code code = RemoveLeftovers(directory, base); code != 0) return code;
  Descriptor fd(RetryOnInterrupt([&] {
    return openat(directory.Fd(), base.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                  model != nullptr ? 0600 : 0666);
  }));
  if (!fd.Valid()) return NamingError();
  if (model != nullptr) {
    if (Code code = CopyProtection(fd.Get(), DescriptorOf(*model)); code != 0) {
      // The file this step just made goes again: a failed step leaves nothing.
      RetryOnInterrupt([&] { return unlinkat(directory.Fd(), base.c_str(), 0); });
      return code;
    }
  }
  directory.Entries().Added(base);
  file.value = fd.Release();
  return 0;
}

}  // namespace

void SelectDrive(int) {}

int CurrentDrive() { return kNoDrive; }

Code ChangeDirectory(const char* path) {
  Directory& text = posix::TextDirectory();
  return text.Open(text.Fd(), path);
}

Code DeleteFile(const char* name, char* freed) {
  Place place;
  if (Code code = place.Open(name); code != 0) return code;
  Directory& directory = place.In();
  Found found = Locate(directory, place.Base());
  if (found.code != 0) return found.code;
  if (Code refused = MayDelete(FactsOf(found.status)); refused != 0) return refused;
  if (RetryOnInterrupt([&] { return unlinkat(directory.Fd(), found.spelling.c_str(), 0); }) != 0)
    return NamingError();
  directory.Entries().Removed(found.spelling);
  ReportFreed(name, place.Base(), found.spelling, freed);
  return 0;
}

Code RenameFile(const char* oldName, const char* newName, char* freed) {
  Place from;
  Place to;
  if (Code code = from.Open(oldName); code != 0) return code;
  if (Code code = to.Open(newName); code != 0) return code;
  Directory& source = from.In();
  Directory& target = to.In();
  const std::string newBase(to.Base());
  std::string spelling;
  Code code = TryWithFreshLook({&source, &target}, [&]() -> Answer {
    // The exact name first, else its first variant.
    spelling = source.Entries().Choose(from.Base());
    if (spelling.empty()) return {kFileNotFound, true};
    // The new name must be free in every letter case; the system itself
    // refuses one that exists as spelled, whatever the kept entries say.
    if (target.Entries().HasVariant(newBase)) return {5, true};
    if (posix::RenameNoReplace(source.Fd(), spelling.c_str(), target.Fd(), newBase.c_str()) == 0)
      return {0, false};
    const int error = errno;
    return {CodeOfErrno(error, Doing::kNaming), error == ENOENT};
  });
  if (code != 0) return code;
  source.Entries().Removed(spelling);
  target.Entries().Added(newBase);
  ReportFreed(oldName, from.Base(), spelling, freed);
  return 0;
}

Code OpenForReading(const char* name, File& file) {
  Place place;
  if (Code code = place.Open(name); code != 0) return code;
  Directory& directory = place.In();
  Code code = OpenPlainFile(directory, std::string(place.Base()), file);
  if (code != kFileNotFound) return code;
  Found found = Locate(directory, place.Base());
  if (found.code != 0) return found.code;
  return OpenPlainFile(directory, found.spelling, file);
}

Code CreateForWriting(const char* name, File& file) { return Create(name, nullptr, file); }

Code CreateReplacement(const char* name, File model, File& file) {
  return Create(name, &model, file);
}

Code ReadFile(File file, void* buffer, std::size_t capacity, std::size_t& got) {
  got = 0;
  ssize_t count = RetryOnInterrupt([&] { return read(DescriptorOf(file), buffer, capacity); });
  if (count < 0) return CodeOfErrno(errno, Doing::kTransfer);
  got = static_cast<std::size_t>(count);
  return 0;
}

Code WriteFile(File file, const void* data, std::size_t size) {
  switch (posix::WriteAll(DescriptorOf(file), data, size)) {
    case posix::Written::kAll:
      return 0;
    case posix::Written::kFailed:
      return CodeOfErrno(errno, Doing::kTransfer);
    case posix::Written::kShort:
      break;
  }
  return kWriteFellShort;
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
  // Never retried: on Linux the descriptor is released even when close reports
  // EINTR, and a second close could hit a descriptor opened since.
  if (close(DescriptorOf(file)) != 0 && errno != EINTR) return CodeOfErrno(errno, Doing::kTransfer);
  return 0;
}

Code HoldCurrentDirectory() { return posix::TextDirectory().Hold(); }

}  // namespace host
