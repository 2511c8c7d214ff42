// The directory object, the text directory and the hold between runs.
#include "host/posix/directory.h"

#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host/posix/error_table.h"
#include "host/posix/syscall.h"
#include "host/refusal.h"

namespace host::posix {
namespace {

// A directory is opened only to be worked in: no permission to read it is
// asked for where the system can do without (its entries are read through a
// descriptor of their own), only the permission to search it, as a change of
// directory asks.
#if defined(O_PATH) && !defined(BBS_GENERIC_POSIX)
constexpr int kDirectoryOpen = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kDirectoryOpen = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;
#endif

double Now() {
  timespec now;
  (void)clock_gettime(CLOCK_MONOTONIC, &now);  // the monotonic clock is always there
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

Code Directory::Open(int at, const char* path) {
  Descriptor fd(RetryOnInterrupt([&] { return openat(at, path, kDirectoryOpen); }));
  if (!fd.Valid()) return CodeOfErrno(errno, Doing::kDirectory);
  if (RetryOnInterrupt([&] { return faccessat(fd.Get(), ".", X_OK, AT_EACCESS); }) != 0)
    return CodeOfErrno(errno, Doing::kDirectory);
  fd_.Reset(fd.Release());
  hold_.Reset(-1);
  entries_ = KeptEntries();
  ForgetCreated();
  changed_ = false;
  return 0;
}

Code Directory::Commit() {
  if (!changed_) return 0;
  Descriptor synced(
      RetryOnInterrupt([&] { return openat(Fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!synced.Valid()) return CodeOfErrno(errno, Doing::kDirectory);
  if (RetryOnInterrupt([&] { return fsync(synced.Get()); }) != 0 && errno != EINVAL)
    return CodeOfErrno(errno, Doing::kTransfer);
  changed_ = false;
  return 0;
}

Code Directory::Hold() {
  // Closed when the hold is not taken; kept open, and with it the lock, for
  // as long as the object when it is.
  Descriptor held(
      RetryOnInterrupt([&] { return openat(Fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!held.Valid()) return 0;
  // Anyone who can open the directory for reading can lock it, so the run
  // never waits without bound: it asks again every few milliseconds, for at
  // most kHoldWaitSeconds. A break while it waits ends the run as at any
  // other point.
  const double deadline = Now() + kHoldWaitSeconds;
  for (;;) {
    if (RetryOnInterrupt([&] { return flock(held.Get(), LOCK_EX | LOCK_NB); }) == 0) {
      hold_.Reset(held.Release());
      return 0;
    }
    if (errno != EWOULDBLOCK) return 0;  // no lock to be had here: go on without
    if (Now() >= deadline) return Refuse(Refusal::kDirectoryHeld);
    const timespec pause = {0, 5'000'000};  // 5 ms
    nanosleep(&pause, nullptr);
  }
}

void Directory::ForgetCreated() {
  // Nothing was written through these: a failing close loses nothing.
  for (const Created& own : created_) close(own.held);
  created_.clear();
}

Directory& TextDirectory() {
  static Directory text;
  return text;
}

Code Place::Open(const char* name) {
  std::string_view given = name;
  std::size_t slash = given.rfind('/');
  if (slash == std::string_view::npos) {
    base_ = given;
    return 0;
  }
  base_ = given.substr(slash + 1);
  // "/name" lies in the root; "dir/name" in dir, relative to the text directory.
  std::string part(given.substr(0, slash == 0 ? 1 : slash));
  // A directory part that is not there, or no directory, is a path not found.
  if (Code code = own_.Open(TextDirectory().Fd(), part.c_str()); code != 0) return code;
  ownOpened_ = true;
  return 0;
}

}  // namespace host::posix
