// Holding the text directory against a second run in it.
#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "host/host.h"
#include "host/posix/handle.h"
#include "host/posix/syscall.h"

namespace host {
namespace {

double Now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

Code HoldCurrentDirectory() {
  // Closed when the hold is not taken; kept open, and with it the lock, for
  // the rest of the process when it is.
  posix::Descriptor directory(
      posix::RetryOnInterrupt([] { return open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!directory.Valid()) return 0;
  // Anyone who can open the directory for reading can lock it, so the run
  // never waits without bound: it asks again every few milliseconds, for at
  // most kHoldWaitSeconds. A break while it waits ends the run as at any
  // other point.
  const double deadline = Now() + kHoldWaitSeconds;
  for (;;) {
    if (posix::RetryOnInterrupt([&] { return flock(directory.Get(), LOCK_EX | LOCK_NB); }) == 0) {
      (void)directory.Release();
      return 0;
    }
    if (errno != EWOULDBLOCK) return 0;  // no lock to be had here: go on without
    if (Now() >= deadline) return 5;
    const timespec pause = {0, 5 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

}  // namespace host
