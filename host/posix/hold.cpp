// Holding the text directory against a second run in it.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "host/host.h"
#include "host/posix/syscall.h"

namespace host {

void HoldCurrentDirectory() {
  int fd = posix::RetryOnInterrupt([] { return open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return;
  // The descriptor stays open: the process's end releases the lock, however
  // the run ends. A break while waiting ends the run as at any other point.
  if (posix::RetryOnInterrupt([&] { return flock(fd, LOCK_EX); }) != 0) close(fd);
}

}  // namespace host
