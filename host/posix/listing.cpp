// The directory's entries, kept for the run so that matching a name without
// regard to case does not read the whole directory for every operation.
//
// Where a name is not found as given, its case variants can only be found by
// looking at every entry; a purge that renames 255 files would read a large
// directory 255 times. So the entries are read once and kept, and kept true:
// - A watch on the directory (inotify) reports every entry created, deleted or
//   moved, by this run or any other program, in order and before the call that
//   made the change returns. The reports are applied before every use, so the
//   kept entries are what a pass over the directory at that moment would find.
// - The directory's stamp (device, inode, modification and change times) is
//   checked before every use too. Another directory under the name, or a stamp
//   that moved with no report to account for it, means the entries are read
//   again. A stamp alone cannot be trusted with the run's own changes: another
//   program's change made in the same clock tick, or between the run's change
//   and its next look at the stamp, leaves nothing to see; the reports can.
// - Entries are kept only on local file systems, where the watch sees every
//   change. On any other (network, FUSE) every use reads the directory afresh,
//   as a watch there misses what other machines do.
// - A directory that already ignores case (FAT, exFAT, a case-folded one) is
//   not read at all: the system's own lookup of a name finds its variants.
#include "host/posix/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/posix/error_table.h"
#include "host/posix/name_table.h"
#include "host/posix/syscall.h"

namespace host::posix {
namespace {

struct Stamp {
  dev_t device;
  ino_t inode;
  timespec modified;
  timespec changed;
};

Stamp StampOf(const struct stat& status) {
  return {status.st_dev, status.st_ino, status.st_mtim, status.st_ctim};
}

bool SameDirectory(const Stamp& a, const Stamp& b) {
  return a.device == b.device && a.inode == b.inode;
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool SameStamp(const Stamp& a, const Stamp& b) {
  return SameDirectory(a, b) && SameTime(a.modified, b.modified) && SameTime(a.changed, b.changed);
}

// File systems that run on this machine and report every change to a watch.
bool ReportsEveryChange(const struct statfs& system) {
  switch (static_cast<std::uint32_t>(system.f_type)) {
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

bool IgnoresCase(const struct statfs& system, int flags) {
  std::uint32_t type = static_cast<std::uint32_t>(system.f_type);
  return type == MSDOS_SUPER_MAGIC || type == EXFAT_SUPER_MAGIC || (flags & FS_CASEFOLD_FL) != 0;
}

enum class Kind {
  kReadEach,     // read afresh for every use
  kIgnoresCase,  // never read
  kKept,         // read once, kept by the watch's reports
};

// The one directory the run works in.
struct Directory {
  bool known = false;
  std::string name;  // as the programs give it
  Kind kind = Kind::kReadEach;
  Stamp stamp{};
  int watch = -1;         // the inotify instance watching it, for kKept
  int fd = -1;            // the directory itself, open, for kKept
  bool reported = false;  // reports applied since the stamp was taken
  NameTable entries;
};

Directory kept;

constexpr std::uint32_t kWatched = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                   IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

void Forget() {
  if (kept.watch >= 0) close(kept.watch);
  if (kept.fd >= 0) close(kept.fd);
  kept.known = false;
  kept.watch = -1;
  kept.fd = -1;
  kept.reported = false;
  kept.entries.Clear();
}

// Applies the watch's reports to the kept entries. False when the entries can
// no longer be trusted: reports were lost, the directory was moved or removed,
// or the watch failed.
bool ApplyReports() {
  alignas(inotify_event) static char buffer[16384];
  constexpr std::size_t kLargestReport = sizeof(inotify_event) + NAME_MAX + 1;
  for (;;) {
    ssize_t got = RetryOnInterrupt([] { return read(kept.watch, buffer, sizeof buffer); });
    if (got < 0) return errno == EAGAIN;  // nothing more to report
    if (got == 0) return false;
    for (const char* at = buffer; at < buffer + got;) {
      const auto* report = reinterpret_cast<const inotify_event*>(at);
      at += sizeof(inotify_event) + report->len;
      if ((report->mask &
           (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) != 0)
        return false;
      if (report->len == 0) continue;
      std::string_view entry(report->name);  // the name is padded with NULs
      if ((report->mask & (IN_CREATE | IN_MOVED_TO)) != 0) kept.entries.Add(entry);
      if ((report->mask & (IN_DELETE | IN_MOVED_FROM)) != 0) kept.entries.Remove(entry);
      kept.reported = true;
    }
    // A read takes every queued report that fits; only a buffer filled up to
    // its last report's worth may have left some behind.
    if (static_cast<std::size_t>(got) + kLargestReport <= sizeof buffer) return true;
  }
}

// Calls visit with the name of every entry of the open directory.
template <typename Visit>
Code ReadEntries(int fd, Visit visit) {
  alignas(dirent64) static char buffer[32768];
  for (;;) {
    ssize_t got = RetryOnInterrupt([&] { return getdents64(fd, buffer, sizeof buffer); });
    if (got < 0) return CodeOfErrno(errno, Doing::kDirectory);
    if (got == 0) return 0;
    for (const char* at = buffer; at < buffer + got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(at);
      at += entry->d_reclen;
      visit(entry->d_name);
    }
  }
}

int OpenDirectory(const char* path) {
  return RetryOnInterrupt(
      [&] { return open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK); });
}

void Offer(const char* entry, VariantChoice* first, VariantChoice* second) {
  if (first != nullptr) first->Offer(entry);
  if (second != nullptr) second->Offer(entry);
}

// One pass over the directory, offering every entry to the choices.
Code Pass(const char* path, VariantChoice* first, VariantChoice* second) {
  int fd = OpenDirectory(path);
  if (fd < 0) return CodeOfErrno(errno, Doing::kDirectory);
  Code code = ReadEntries(fd, [&](const char* entry) { Offer(entry, first, second); });
  close(fd);
  return code;
}

void OfferKept(VariantChoice* first, VariantChoice* second) {
  for (VariantChoice* choice : {first, second}) {
    if (choice == nullptr) continue;
    kept.entries.ForEachVariant(choice->Wanted(),
                                [&](std::string_view entry) { choice->Offer(entry); });
  }
}

// Finds out what kind of directory this is and, where it is kept, reads it.
Code Examine(const std::string& directory, const char* path, VariantChoice* first,
             VariantChoice* second, bool* seen) {
  Forget();
  // The watch comes first, so that whatever changes while the directory is
  // read is reported, and a directory moved away meanwhile is noticed.
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch >= 0 && inotify_add_watch(watch, path, kWatched) < 0) {
    close(watch);
    watch = -1;
  }
  int fd = OpenDirectory(path);
  if (fd < 0) {
    Code code = CodeOfErrno(errno, Doing::kDirectory);
    if (watch >= 0) close(watch);
    return code;
  }
  struct stat status;
  if (fstat(fd, &status) != 0) {
    Code code = CodeOfErrno(errno, Doing::kDirectory);
    close(fd);
    if (watch >= 0) close(watch);
    return code;
  }
  // What the file system is only decides how much work is saved; where it
  // cannot be told, the directory is read for every use.
  struct statfs system;
  bool typed = fstatfs(fd, &system) == 0;
  int flags = 0;
  if (typed && ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = 0;
  kept.name = directory;
  kept.stamp = StampOf(status);
  kept.kind = !typed                                     ? Kind::kReadEach
              : IgnoresCase(system, flags)               ? Kind::kIgnoresCase
              : watch >= 0 && ReportsEveryChange(system) ? Kind::kKept
                                                         : Kind::kReadEach;
  Code code = 0;
  if (kept.kind == Kind::kKept) {
    kept.watch = watch;
    watch = -1;
    kept.fd = fd;
    code = ReadEntries(fd, [](const char* entry) { kept.entries.Add(entry); });
  } else {
    if (kept.kind == Kind::kReadEach)
      code = ReadEntries(fd, [&](const char* entry) { Offer(entry, first, second); });
    close(fd);
  }
  if (watch >= 0) close(watch);
  if (code != 0) {
    Forget();
    return code;
  }
  kept.known = true;
  if (kept.kind == Kind::kIgnoresCase && seen != nullptr) *seen = false;
  if (kept.kind != Kind::kKept) return 0;
  if (!ApplyReports()) {
    // Moved or overflowing while it was read: this once, read it plainly.
    Forget();
    return Pass(path, first, second);
  }
  OfferKept(first, second);
  return 0;
}

}  // namespace

void ForgetEntries() { Forget(); }

Code OfferMatches(const std::string& directory, VariantChoice* first, VariantChoice* second,
                  bool* seen) {
  const char* path = directory.empty() ? "." : directory.c_str();
  if (seen != nullptr) *seen = true;
  if (!kept.known || kept.name != directory) return Examine(directory, path, first, second, seen);
  // A kept directory is held open, and its watch reports it moved or removed;
  // any other is looked up by its name again, which may reach another one now.
  bool trusted = kept.kind != Kind::kKept || ApplyReports();
  struct stat status;
  int result = kept.kind == Kind::kKept ? fstat(kept.fd, &status)
                                        : RetryOnInterrupt([&] { return stat(path, &status); });
  if (result != 0) return CodeOfErrno(errno, Doing::kDirectory);
  Stamp now = StampOf(status);
  if (!trusted || !SameDirectory(now, kept.stamp))
    return Examine(directory, path, first, second, seen);
  switch (kept.kind) {
    case Kind::kIgnoresCase:
      if (seen != nullptr) *seen = false;
      return 0;
    case Kind::kReadEach:
      return Pass(path, first, second);
    case Kind::kKept:
      break;
  }
  if (!SameStamp(now, kept.stamp)) {
    if (!kept.reported) return Examine(directory, path, first, second, seen);
    kept.stamp = now;
    kept.reported = false;
  }
  OfferKept(first, second);
  return 0;
}

}  // namespace host::posix
