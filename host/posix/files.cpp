// Files, directories and drives on POSIX: how this host keeps the rules of
// host.h on a file system that tells letter case apart, replaces a file on
// rename and knows no read-only attribute.
// - Every step acts relative to the text directory's descriptor
//   (directory.h), on the entry fstatat shows without following a link: the
//   facts are gathered there, host/entry_rules.h decides, and the act is by
//   name right after (no unlink or rename by descriptor; host.h says what
//   that leaves open).
// - A name not there as spelled is matched among the directory's entries,
//   read once for the run and kept (entries.h); an answer the kept entries
//   could explain is decided once more on a fresh read.
// - A file with no write bit at all is read-only, also for root.
// - A rename is one call that never replaces (no_replace.h).
// - The list is opened without following a link and without waiting on a
//   FIFO or a device; its type is checked on the descriptor.
// - The temporary is created with O_CREAT|O_EXCL|O_NOFOLLOW once every
//   leftover at its name has been removed by unlinkat: the exact name always,
//   another spelling only when it was last modified more than 10 s ago
//   (younger, it is another program's save in progress, and the creation
//   stops with 5 before anything is removed). A creation that fails after
//   the file is made removes it again, memory refused included.
// - A file the run created is renamed under the exact name it was created
//   with, and only while that name still reaches the file the creating
//   descriptor held (fstatat right before renameat2); no other spelling of
//   it is ever renamed for it.
// - A replacement takes its model's access ACL (none when the model has none,
//   whatever the directory's default ACL gave it), its user.* extended
//   attributes, owner, group and permission bits through the descriptors,
//   each only where it differs; a file system that cannot hold an owner or a
//   mode (EPERM, ENOSYS, ENOTSUP) is no failure while the file ends no more
//   open than its model. The model's stamp is taken in the same look.
// - The list is deleted for its replacement only after a fresh read of the
//   directory finds no other case variant of its name, and only while its
//   name reaches the file stamped, unchanged (host/entry_rules.h). Left open:
//   a change between that look and the unlinkat.
// - A complete run ends by syncing the text directory when any step changed
//   it (directory.h).
// - There are no drive letters.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__) && !defined(BBS_GENERIC_POSIX)
#include <sys/xattr.h>
#endif

#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "host/entry_rules.h"
#include "host/host.h"
#include "host/letters.h"
#include "host/memory.h"
#include "host/posix/directory.h"
#include "host/posix/error_table.h"
#include "host/posix/handle.h"
#include "host/posix/no_replace.h"
#include "host/posix/syscall.h"
#include "host/posix/write_all.h"
#include "host/unguarded.h"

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

[[nodiscard]] Code NamingError() { return CodeOfErrno(errno, Doing::kNaming); }

// The system's own pair, as it is: a product in nanoseconds would overflow
// for any time after 2262 or before 1678.
Moment MomentOf(const struct timespec& time) {
  return {static_cast<std::int64_t>(time.tv_sec), static_cast<std::int32_t>(time.tv_nsec)};
}

// The facts the rules need, from an entry's own status.
EntryFacts FactsOf(const struct stat& status) {
  EntryFacts facts;
  facts.stamp = {static_cast<std::uint64_t>(status.st_dev),
                 static_cast<std::uint64_t>(status.st_ino),
                 static_cast<std::int64_t>(status.st_size), MomentOf(status.st_mtim),
                 MomentOf(status.st_ctim)};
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

[[nodiscard]] Found StatusAt(Directory& directory, std::string_view spelling) {
  Found found{0, std::string(spelling), {}};
  if (RetryOnInterrupt([&] {
        return fstatat(directory.Fd(), found.spelling.c_str(), &found.status, AT_SYMLINK_NOFOLLOW);
      }) != 0)
    found.code = NamingError();
  return found;
}

// The entry a name reaches: its exact spelling when it is there, otherwise
// the kept entries' choice.
[[nodiscard]] Found Locate(Directory& directory, std::string_view base) {
  Found found = StatusAt(directory, base);
  if (found.code != kFileNotFound) return found;
  found.code = TryWithFreshLook({&directory}, [&]() -> Answer {
    std::string chosen;
    if (Code code = directory.Entries().Choose(base, chosen); code != 0)
      return {code, Basis::kSystem};
    if (chosen.empty()) return {kFileNotFound, Basis::kNoEntry};
    found = StatusAt(directory, chosen);
    return {found.code, found.code == kFileNotFound ? Basis::kNoEntry : Basis::kSystem};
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

// ---- The run's own files -----------------------------------------------------

// The record of the run's own file in the directory that the name matches
// without regard to case, or null when none does.
Directory::Created* CreatedAs(Directory& directory, std::string_view base) {
  for (Directory::Created& own : directory.CreatedHere())
    if (SameIgnoringCase(own.name, base)) return &own;
  return nullptr;
}

// Notes the file just created at base, with a descriptor of it held for
// the run; a record of an earlier creation at the name gives way to it.
void NoteCreated(Directory& directory, std::string_view base, Descriptor& held) {
  Directory::Created* own = CreatedAs(directory, base);
  if (own == nullptr) {
    directory.CreatedHere().push_back({std::string(base), -1});
    own = &directory.CreatedHere().back();
  } else {
    close(own->held);  // nothing was written through it
    own->name = std::string(base);
  }
  own->held = held.Release();
}

void ForgetCreated(Directory& directory, const Directory::Created* own) {
  std::vector<Directory::Created>& created = directory.CreatedHere();
  for (auto it = created.begin(); it != created.end(); ++it)
    if (&*it == own) {
      // Its descriptor stays open until the run ends: a run's last calls
      // are its steps' own.
      created.erase(it);
      return;
    }
}

// Deletes the entry found, as the rules let it go, and reports its spelling.
[[nodiscard]] Code Remove(Place& place, const Found& found, const char* name, char* freed) {
  Directory& directory = place.In();
  if (RetryOnInterrupt([&] { return unlinkat(directory.Fd(), found.spelling.c_str(), 0); }) != 0)
    return NamingError();
  directory.NoteChange();
  directory.Entries().Removed(found.spelling);
  ReportFreed(name, place.Base(), found.spelling, freed);
  return 0;
}

// Opens the entry for reading, without following a link at its name and
// without waiting on a FIFO or a device, and only when the rules let it be
// read as the list.
[[nodiscard]] Code OpenPlainFile(Directory& directory, const std::string& spelling, File& file) {
  Descriptor fd(RetryOnInterrupt([&] {
    return openat(directory.Fd(), spelling.c_str(),
                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  }));
  struct stat status;
  if (!fd.Valid()) {
    if (errno != ELOOP) return NamingError();
    // A link stands at the name itself: the rules decide on its own facts.
    // Should a plain file have taken its place since, the system's refusal
    // of the link stands.
    const int refusal = errno;
    if (RetryOnInterrupt([&] {
          return fstatat(directory.Fd(), spelling.c_str(), &status, AT_SYMLINK_NOFOLLOW);
        }) != 0)
      return NamingError();
    if (Code refused = MayReadAsList(FactsOf(status)); refused != 0) return refused;
    return CodeOfErrno(refusal, Doing::kNaming);
  }
  if (fstat(fd.Get(), &status) != 0) return NamingError();
  if (Code refused = MayReadAsList(FactsOf(status)); refused != 0) return refused;
  file.value = fd.Release();
  return 0;
}

#if defined(__linux__) && !defined(BBS_GENERIC_POSIX)
// An extended attribute the file system does not keep at all.
bool NoAttributes(int error) { return error == ENOTSUP || error == EOPNOTSUPP; }

// The value of the model's attribute into value; false with errno set when
// it cannot be read (ENODATA: the model has none).
bool ReadAttribute(int modelFd, const char* name, std::vector<char>& value) {
  value.resize(256);
  for (;;) {
    ssize_t size =
        RetryOnInterrupt([&] { return fgetxattr(modelFd, name, value.data(), value.size()); });
    if (size >= 0) {
      value.resize(static_cast<std::size_t>(size));
      return true;
    }
    if (errno != ERANGE) return false;
    size = RetryOnInterrupt([&] { return fgetxattr(modelFd, name, nullptr, 0); });
    if (size < 0) return false;
    value.resize(static_cast<std::size_t>(size) + 1);
  }
}
#endif

// Gives a created file the access ACL of the file it is to replace, as GNU
// sed -i keeps it, through the two descriptors. A model without one gives
// none: the one the directory's default ACL gave the new file goes, so it is
// never more open than the model. A file system without ACLs has nothing to
// copy; an ACL that exists and cannot be given fails the step. The mode is
// set after it, so the ACL's owner entry never takes the owner's write bit
// back from the new file.
[[nodiscard]] Code CopyAccessList(int fd, int modelFd) {
#if defined(__linux__) && !defined(BBS_GENERIC_POSIX)
  constexpr const char* kAccessList = "system.posix_acl_access";
  std::vector<char> list;
  if (!ReadAttribute(modelFd, kAccessList, list)) {
    if (NoAttributes(errno)) return 0;
    if (errno != ENODATA) return NamingError();
    if (RetryOnInterrupt([&] { return fremovexattr(fd, kAccessList); }) != 0 && errno != ENODATA &&
        !NoAttributes(errno))
      return NamingError();
    return 0;
  }
  if (RetryOnInterrupt([&] { return fsetxattr(fd, kAccessList, list.data(), list.size(), 0); }) !=
      0)
    return NamingError();
#else
  (void)fd;
  (void)modelFd;
#endif
  return 0;
}

// Gives a created file the model's user.* extended attributes (Samba's
// user.DOSATTRIB among them), as cp --preserve=xattr copies them; a file
// system without extended attributes has none to copy.
[[nodiscard]] Code CopyUserAttributes(int fd, int modelFd) {
#if defined(__linux__) && !defined(BBS_GENERIC_POSIX)
  std::vector<char> names(256);
  for (;;) {
    ssize_t size =
        RetryOnInterrupt([&] { return flistxattr(modelFd, names.data(), names.size()); });
    if (size >= 0) {
      names.resize(static_cast<std::size_t>(size));
      break;
    }
    if (NoAttributes(errno)) return 0;
    if (errno != ERANGE) return NamingError();
    size = RetryOnInterrupt([&] { return flistxattr(modelFd, nullptr, 0); });
    if (size < 0) return NamingError();
    names.resize(static_cast<std::size_t>(size) + 1);
  }
  std::vector<char> value;
  for (std::size_t at = 0; at < names.size();) {
    const char* name = names.data() + at;
    const std::size_t length = strnlen(name, names.size() - at);
    at += length + 1;
    if (std::string_view(name, length).substr(0, 5) != "user.") continue;
    if (!ReadAttribute(modelFd, name, value)) {
      if (errno == ENODATA) continue;  // removed since it was listed
      return NamingError();
    }
    if (RetryOnInterrupt([&] { return fsetxattr(fd, name, value.data(), value.size(), 0); }) != 0)
      return NamingError();
  }
#else
  (void)fd;
  (void)modelFd;
#endif
  return 0;
}

// A file system's refusal to hold an owner or a mode: FAT's, FUSE's, a
// network share's, and an owner a run that is not root may not give.
bool CannotHold(int error) {
  return error == EPERM || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

// Whether the new file, as it ended, is no more open than its model: no
// permission bit the model's wanted mode lacks, and, under a group that is
// not the model's, nothing for that group beyond what the model gives
// everyone. An owner that is not the model's is the run's own account, which
// could read the model already.
bool NoMoreOpen(const struct stat& made, const struct stat& model, mode_t wanted) {
  if ((made.st_mode & 07777 & ~wanted) != 0) return false;
  if (made.st_gid == model.st_gid) return true;
  const mode_t groupBits = (made.st_mode >> 3) & 07;
  return (groupBits & ~(model.st_mode & 07)) == 0;
}

// Gives a created file the owner, group and permission bits of the file it
// is to replace (model, open for reading), through the two descriptors, each
// only where it differs. An owner or a mode that the file system or the
// run's account cannot give (a run that is not root, FAT, many FUSE file
// systems) is no failure while the file ends no more open than the model.
// A model that allows no write at all keeps the owner's write bit: the new
// file must never become read-only by this copy, or it would stand in the way
// of the next run.
[[nodiscard]] Code CopyProtection(int fd, int modelFd, Stamp& modelStamp) {
  struct stat model;
  if (fstat(modelFd, &model) != 0) return NamingError();
  modelStamp = FactsOf(model).stamp;
  if (Code code = CopyAccessList(fd, modelFd); code != 0) return code;
  if (Code code = CopyUserAttributes(fd, modelFd); code != 0) return code;
  struct stat made;
  if (fstat(fd, &made) != 0) return NamingError();
  int refused = 0;  // the errno of a refusal the file system could not help
  if (made.st_uid != model.st_uid || made.st_gid != model.st_gid) {
    if (fchown(fd, model.st_uid, model.st_gid) != 0) {
      if (!CannotHold(errno)) return NamingError();
      refused = errno;
      // The group where the caller may give it; where not, the file stays the
      // caller's own.
      if (made.st_gid != model.st_gid && fchown(fd, static_cast<uid_t>(-1), model.st_gid) != 0 &&
          !CannotHold(errno))
        return NamingError();
    }
    // A change of owner may have cleared the set-id bits.
    if (fstat(fd, &made) != 0) return NamingError();
  }
  mode_t mode = model.st_mode & 07777;
  if ((mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) mode |= S_IWUSR;
  if ((made.st_mode & 07777) != mode && fchmod(fd, mode) != 0) {
    if (!CannotHold(errno)) return NamingError();
    refused = errno;
  }
  if (refused == 0) return 0;
  if (fstat(fd, &made) != 0) return NamingError();
  return NoMoreOpen(made, model, mode) ? 0 : CodeOfErrno(refused, Doing::kNaming);
}

// Removes whatever stands at the name in any letter case, read afresh: a
// link, a FIFO, a device, a file left by an earlier run or another program
// (the entry, never what a link points to). Another spelling goes only when
// it is no save in progress (host/entry_rules.h). Every leftover is looked at
// before any goes, so one the rules keep stops the step with nothing removed.
[[nodiscard]] Code JudgeLeftovers(Directory& directory, std::string_view base,
                                  std::vector<std::string>& leftovers) {
  if (Code code = directory.Entries().Reread(directory.Fd()); code != 0) return code;
  if (Code code = directory.Entries().Variants(base, leftovers); code != 0) return code;
  struct timespec now;
  (void)clock_gettime(CLOCK_REALTIME, &now);  // the realtime clock is always there
  for (const std::string& leftover : leftovers) {
    Found found = StatusAt(directory, leftover);
    if (found.code == kFileNotFound) continue;
    if (found.code != 0) return found.code;
    if (Code refused = MayRemoveLeftover(FactsOf(found.status), leftover == base, MomentOf(now));
        refused != 0)
      return refused;
  }
  return 0;
}

[[nodiscard]] Code RemoveLeftovers(Directory& directory, std::string_view base) {
  std::vector<std::string> leftovers;
  if (Code code = JudgeLeftovers(directory, base, leftovers); code != 0) return code;
  for (const std::string& leftover : leftovers) {
    if (RetryOnInterrupt([&] { return unlinkat(directory.Fd(), leftover.c_str(), 0); }) == 0)
      directory.NoteChange();
    else if (errno != ENOENT)
      return NamingError();
    directory.Entries().Removed(leftover);
  }
  return 0;
}

// Creates the file afresh at the name with mode, then lets finish give it
// what it needs through its descriptor before it counts as made; a failure
// there removes it again.
template <typename Finish>
[[nodiscard]] Code Create(const char* name, mode_t mode, Finish finish, File& file) {
  Place place;
  if (Code code = place.Open(name); code != 0) return code;
  Directory& directory = place.In();
  const std::string base(place.Base());
  if (Code code = RemoveLeftovers(directory, base); code != 0) return code;
  Descriptor fd(RetryOnInterrupt([&] {
    return openat(directory.Fd(), base.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
  }));
  if (!fd.Valid()) return NamingError();
  directory.NoteChange();
  Code code = 0;
  try {
    Descriptor held(fcntl(fd.Get(), F_DUPFD_CLOEXEC, 0));
    if (!held.Valid()) code = NamingError();
    if (code == 0) code = finish(fd.Get());
    if (code == 0) NoteCreated(directory, base, held);
  } catch (const std::bad_alloc&) {
    code = kNotEnoughMemory;
  }
  if (code != 0) {
    // The file this step just made goes again: a failed step leaves nothing.
    RetryOnInterrupt([&] { return unlinkat(directory.Fd(), base.c_str(), 0); });
    return code;
  }
  directory.Entries().Added(base);
  file.value = fd.Release();
  return 0;
}

// Renames a file the run created, under the exact name it was created with
// and only while that name reaches the file it made: a file another program
// put at that name, or at any other spelling of it, is never renamed for it.
[[nodiscard]] Code RenameCreated(Directory& source, Directory& target, Directory::Created& own,
                                 const char* oldName, std::string_view oldBase, char* freed,
                                 const std::string& newBase) {
  const std::string spelling = own.name;
  Code code = TryWithFreshLook({&target}, [&]() -> Answer {
    bool taken = false;
    if (Code looked = target.Entries().HasVariant(newBase, taken); looked != 0)
      return {looked, Basis::kSystem};
    if (Code refused = MayTakeNewName(taken); refused != 0)
      return {refused, Basis::kVariantInTheWay};
    // The file made, and what its name reaches right before the rename.
    struct stat made;
    if (fstat(own.held, &made) != 0) return {NamingError(), Basis::kSystem};
    Found found = StatusAt(source, spelling);
    if (found.code != 0) return {found.code, Basis::kSystem};
    if (Code refused = MayRenameOwn(FactsOf(found.status), FactsOf(made).stamp); refused != 0)
      return {refused, Basis::kSystem};
    if (posix::RenameNoReplace(source.Fd(), spelling.c_str(), target.Fd(), newBase.c_str()) == 0)
      return {0, Basis::kSystem};
    return {NamingError(), Basis::kSystem};
  });
  if (code != 0) return code;
  source.NoteChange();
  target.NoteChange();
  ForgetCreated(source, &own);
  source.Entries().Removed(spelling);
  target.Entries().Added(newBase);
  ReportFreed(oldName, oldBase, spelling, freed);
  return 0;
}

// The entry a delete of name would remove, found and judged.
[[nodiscard]] Code FindDeletable(const char* name, Place& place, Found& found) {
  if (Code code = place.Open(name); code != 0) return code;
  found = Locate(place.In(), place.Base());
  if (found.code != 0) return found.code;
  return MayDelete(FactsOf(found.status));
}

// The list a replacement is to take the place of, found, with the other case
// variants of its name a fresh read of the directory lists beside it.
[[nodiscard]] Code FindReplaced(const char* name, Place& place, Found& found, VariantsSeen& seen) {
  if (Code code = place.Open(name); code != 0) return code;
  Directory& directory = place.In();
  // Every spelling of the name as the directory stands, read afresh: a
  // variant that appeared since the entries were read would refuse the
  // replacement its name after the delete. The kept entries serve the other
  // names, as read, and are read afresh only where they fail a step.
  std::vector<std::string> variants;
  if (Code code = posix::ReadVariantsOf(directory.Fd(), place.Base(), variants); code != 0)
    return code;
  found = Locate(directory, place.Base());
  if (found.code != 0) return found.code;
  // Another variant: a second entry, or the one there under another
  // spelling than the name found that is not the file found (a file system
  // that ignores case answers to any spelling).
  seen = VariantsSeen();
  seen.listed = variants.size();
  if (variants.size() == 1 && variants.front() != found.spelling) {
    seen.onlyOtherSpelling = true;
    const Found other = StatusAt(directory, variants.front());
    if (other.code != 0 && other.code != kFileNotFound) return other.code;
    seen.onlyStands = other.code == 0;
    seen.onlySameFile = seen.onlyStands && other.status.st_dev == found.status.st_dev &&
                        other.status.st_ino == found.status.st_ino;
  }
  return 0;
}

#if defined(__linux__) && !defined(BBS_GENERIC_POSIX)
// Whether the entry at name (empty: the directory itself) carries one of the
// inode flags in flags (chattr +i, +a), which refuse its removal or renaming
// whatever its mode.
bool Flagged(int directory, const char* name, std::uint64_t flags) {
  struct statx status = {};
  const int how = AT_SYMLINK_NOFOLLOW | (*name == '\0' ? AT_EMPTY_PATH : 0);
  if (statx(directory, name, how, STATX_TYPE, &status) != 0) return false;
  return (status.stx_attributes & status.stx_attributes_mask & flags) != 0;
}
#endif

// The look a dry run makes for the system's own check of a change: whether
// this process may add and remove names in the directory (no write permission
// for it there, a file system mounted read-only, an immutable directory), and
// whether it may remove or move the entry spelled so there: in a directory
// with the sticky bit, as a shared text directory may be, only the owner of
// the entry or of the directory may, root always; an append-only directory
// keeps every name, and an immutable or append-only file its own.
Code LookMayChange(Directory& directory, const std::string* spelling, const struct stat* entry) {
  if (faccessat(directory.Fd(), ".", W_OK | X_OK, AT_EACCESS) != 0)
    return CodeOfErrno(errno, Doing::kNaming);
  if (entry == nullptr) return 0;
  struct stat status;
  if (fstat(directory.Fd(), &status) != 0) return CodeOfErrno(errno, Doing::kNaming);
  const uid_t self = geteuid();
  if ((status.st_mode & S_ISVTX) != 0 && self != 0 && self != entry->st_uid &&
      self != status.st_uid)
    return CodeOfErrno(EPERM, Doing::kNaming);
#if defined(__linux__) && !defined(BBS_GENERIC_POSIX)
  if (Flagged(directory.Fd(), "", STATX_ATTR_APPEND) ||
      Flagged(directory.Fd(), spelling->c_str(), STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND))
    return CodeOfErrno(EPERM, Doing::kNaming);
#else
  (void)spelling;
#endif
  return 0;
}

// The last part of a name: what follows its last separator.
std::string_view LastPart(std::string_view name) {
  std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

}  // namespace

void SelectDrive(int) {}

// The calls themselves; host/guarded_files.cpp runs them through the memory
// guard.
namespace unguarded {

int CurrentDrive() { return kNoDrive; }

Code ChangeDirectory(const char* path) {
  Directory& text = posix::TextDirectory();
  return text.Open(text.Fd(), path);
}

Code DeleteFile(const char* name, char* freed) {
  Place place;
  Found found;
  if (Code code = FindDeletable(name, place, found); code != 0) return code;
  return Remove(place, found, name, freed);
}

Code DeleteReplaced(const char* name, const Stamp& stamp, char* freed) {
  Place place;
  Found found;
  VariantsSeen seen;
  if (Code code = FindReplaced(name, place, found, seen); code != 0) return code;
  if (Code refused = MayDeleteReplaced(FactsOf(found.status), stamp, seen); refused != 0)
    return refused;
  return Remove(place, found, name, freed);
}

Code RenameFile(const char* oldName, const char* newName, char* freed) {
  Place from;
  Place to;
  if (Code code = from.Open(oldName); code != 0) return code;
  if (Code code = to.Open(newName); code != 0) return code;
  Directory& source = from.In();
  Directory& target = to.In();
  const std::string newBase(to.Base());
  if (Directory::Created* own = CreatedAs(source, from.Base()); own != nullptr)
    return RenameCreated(source, target, *own, oldName, from.Base(), freed, newBase);
  std::string spelling;
  Code code = TryWithFreshLook({&source, &target}, [&]() -> Answer {
    // The exact name first, else its first variant.
    if (Code code = source.Entries().Choose(from.Base(), spelling); code != 0)
      return {code, Basis::kSystem};
    if (spelling.empty()) return {kFileNotFound, Basis::kNoEntry};
    // The new name must be free in every letter case; the system itself
    // refuses one that exists as spelled, whatever the kept entries say.
    bool taken = false;
    if (Code code = target.Entries().HasVariant(newBase, taken); code != 0)
      return {code, Basis::kSystem};
    if (Code refused = MayTakeNewName(taken); refused != 0)
      return {refused, Basis::kVariantInTheWay};
    if (posix::RenameNoReplace(source.Fd(), spelling.c_str(), target.Fd(), newBase.c_str()) == 0)
      return {0, Basis::kSystem};
    // Not there: the spelling the kept entries gave may be gone since.
    const int error = errno;
    return {CodeOfErrno(error, Doing::kNaming), error == ENOENT ? Basis::kNoEntry : Basis::kSystem};
  });
  if (code != 0) return code;
  source.NoteChange();
  target.NoteChange();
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

Code CreateForWriting(const char* name, File& file) {
  return Create(
      name, 0666, [](int) -> Code { return 0; }, file);
}

Code CreateReplacement(const char* name, File model, File& file, Stamp& modelStamp) {
  // Made private first, then given the model's protection.
  return Create(
      name, 0600, [&](int fd) { return CopyProtection(fd, DescriptorOf(model), modelStamp); },
      file);
}

Code LookBeforeDelete(const char* name, char* freed) {
  Place place;
  Found found;
  if (Code code = FindDeletable(name, place, found); code != 0) return code;
  if (Code code = LookMayChange(place.In(), &found.spelling, &found.status); code != 0) return code;
  ReportFreed(name, place.Base(), found.spelling, freed);
  return 0;
}

Code LookBeforeDeleteReplaced(const char* name, char* freed) {
  Place place;
  Found found;
  VariantsSeen seen;
  if (Code code = FindReplaced(name, place, found, seen); code != 0) return code;
  // No stamp before the run: the file that stands there now is the one read.
  const EntryFacts facts = FactsOf(found.status);
  if (Code refused = MayDeleteReplaced(facts, facts.stamp, seen); refused != 0) return refused;
  if (Code code = LookMayChange(place.In(), &found.spelling, &found.status); code != 0) return code;
  ReportFreed(name, place.Base(), found.spelling, freed);
  return 0;
}

Code LookBeforeRename(const char* oldName, const char* newName, const char* vacated, char* freed) {
  Place from;
  Place to;
  if (oldName != nullptr)
    if (Code code = from.Open(oldName); code != 0) return code;
  if (Code code = to.Open(newName); code != 0) return code;
  Directory& source = oldName != nullptr ? from.In() : to.In();
  Directory& target = to.In();
  // The name the step before would have freed is gone only where it lies in
  // the new name's own directory.
  std::string_view newPath = newName;
  std::string_view gone = LastPart(vacated);
  if (std::string_view(vacated).substr(0, std::strlen(vacated) - gone.size()) !=
      newPath.substr(0, newPath.size() - to.Base().size()))
    gone = {};
  std::string spelling;
  struct stat moved = {};
  Code code = TryWithFreshLook({&source, &target}, [&]() -> Answer {
    if (oldName != nullptr) {
      if (Code code = source.Entries().Choose(from.Base(), spelling); code != 0)
        return {code, Basis::kSystem};
      if (spelling.empty()) return {kFileNotFound, Basis::kNoEntry};
      // The match as the rename would meet it.
      const Found found = StatusAt(source, spelling);
      if (found.code != 0)
        return {found.code, found.code == kFileNotFound ? Basis::kNoEntry : Basis::kSystem};
      moved = found.status;
    }
    std::vector<std::string> variants;
    if (Code code = target.Entries().Variants(to.Base(), variants); code != 0)
      return {code, Basis::kSystem};
    bool taken = false;
    for (const std::string& variant : variants) {
      if (variant == gone) continue;
      const Found found = StatusAt(target, variant);
      if (found.code == 0) {
        taken = true;
        break;
      }
      if (found.code != kFileNotFound) return {found.code, Basis::kSystem};
    }
    if (Code refused = MayTakeNewName(taken); refused != 0)
      return {refused, Basis::kVariantInTheWay};
    return {0, Basis::kSystem};
  });
  if (code != 0) return code;
  if (Code looked = LookMayChange(source, &spelling, oldName != nullptr ? &moved : nullptr);
      looked != 0)
    return looked;
  if (Code looked = LookMayChange(target, nullptr, nullptr); looked != 0) return looked;
  if (oldName != nullptr) ReportFreed(oldName, from.Base(), spelling, freed);
  return 0;
}

Code LookBeforeCreate(const char* name) {
  Place place;
  if (Code code = place.Open(name); code != 0) return code;
  std::vector<std::string> leftovers;
  if (Code code = JudgeLeftovers(place.In(), place.Base(), leftovers); code != 0) return code;
  return LookMayChange(place.In(), nullptr, nullptr);
}

}  // namespace unguarded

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

Code ListEntries(EntryVisit visit, void* context) {
  return posix::ListEntriesOf(posix::TextDirectory().Fd(), visit, context);
}

Code CommitDirectory() { return posix::TextDirectory().Commit(); }

}  // namespace host
