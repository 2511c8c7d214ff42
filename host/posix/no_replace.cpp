// The no-replace rename: Linux's own call where it has one, and the generic
// POSIX ways where it has not.
//
// The Linux-only call lives here and nowhere else. Built with
// BBS_GENERIC_POSIX, or on another system, or where a file system refuses the
// flag (EINVAL, ENOTSUP, ENOSYS: some network and FUSE file systems), the
// rename takes one of the generic ways below.
#include "host/posix/no_replace.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/posix/syscall.h"

namespace host::posix {
namespace {

#if defined(__linux__) && !defined(BBS_GENERIC_POSIX)
#define BBS_HAVE_RENAME_NOREPLACE 1
#endif

#ifdef BBS_HAVE_RENAME_NOREPLACE
bool Refused(int error) { return error == EINVAL || error == ENOTSUP || error == ENOSYS; }
#endif

// Answers of link() that mean this file system makes no hard links (or none
// of this file), rather than that the rename itself must fail.
bool LinksUnsupported(int error) {
  return error == EPERM || error == EMLINK || error == ENOTSUP || error == EOPNOTSUPP ||
         error == ENOSYS;
}

// Check, then rename. Its race: a file that another program creates under
// newName between the check and the rename is replaced. Only for what cannot
// be linked (a directory, a file system without hard links).
int CheckThenRename(int from, const char* oldName, int to, const char* newName) {
  struct stat status;
  if (RetryOnInterrupt([&] { return fstatat(to, newName, &status, AT_SYMLINK_NOFOLLOW); }) == 0) {
    errno = EEXIST;
    return -1;
  }
  if (errno != ENOENT) return -1;
  return RetryOnInterrupt([&] { return renameat(from, oldName, to, newName); });
}

// Link, then unlink: link never replaces, so newName is refused atomically
// when it exists. Its race: between the two calls the file stands under both
// names, so a run stopped there, or another program that renames the old
// name away in that instant, leaves it under two names; nothing is lost. A
// link that cannot be made at all goes on to the check-then-rename.
int LinkThenUnlink(int from, const char* oldName, int to, const char* newName) {
  if (RetryOnInterrupt([&] { return linkat(from, oldName, to, newName, 0); }) != 0) {
    if (!LinksUnsupported(errno)) return -1;
    return CheckThenRename(from, oldName, to, newName);
  }
  if (RetryOnInterrupt([&] { return unlinkat(from, oldName, 0); }) != 0) {
    // Another program removed or renamed the old name meanwhile: the file
    // bears the new name, and taking that back could lose it.
    if (errno == ENOENT) return 0;
    // The old name stays: take the new one back, so that the rename has
    // changed nothing, as a failed rename must.
    int error = errno;
    RetryOnInterrupt([&] { return unlinkat(to, newName, 0); });
    errno = error;
    return -1;
  }
  return 0;
}

}  // namespace

int RenameNoReplace(int from, const char* oldName, int to, const char* newName) {
#ifdef BBS_HAVE_RENAME_NOREPLACE
  int result =
      RetryOnInterrupt([&] { return renameat2(from, oldName, to, newName, RENAME_NOREPLACE); });
  if (result == 0 || !Refused(errno)) return result;
#endif
  return GenericRenameNoReplace(from, oldName, to, newName);
}

int GenericRenameNoReplace(int from, const char* oldName, int to, const char* newName) {
  struct stat status;
  if (RetryOnInterrupt([&] { return fstatat(from, oldName, &status, AT_SYMLINK_NOFOLLOW); }) != 0)
    return -1;
  if (S_ISDIR(status.st_mode)) return CheckThenRename(from, oldName, to, newName);
  return LinkThenUnlink(from, oldName, to, newName);
}

}  // namespace host::posix
