// shut_down_fs <path> [nologflush]: shuts down the ext4 file system that path
// lies on, as a failing disk would: from then on every call that reaches it
// fails with EIO. Without nologflush everything written so far is committed
// first; with it the journal is not flushed, as in a sudden power cut.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// From the kernel's ext4 interface, which no installed header carries.
constexpr unsigned long kShutdown = _IOR('X', 125, std::uint32_t);
constexpr std::uint32_t kSyncFirst = 0x0;  // EXT4_GOING_FLAGS_DEFAULT
constexpr std::uint32_t kNoFlush = 0x2;    // EXT4_GOING_FLAGS_NOLOGFLUSH

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    (void)std::fprintf(stderr, "usage: shut_down_fs <path> [nologflush]\n");
    return 2;
  }
  std::uint32_t how = argc > 2 && std::strcmp(argv[2], "nologflush") == 0 ? kNoFlush : kSyncFirst;
  int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ioctl(fd, kShutdown, &how) != 0) {
    std::perror("shut_down_fs");
    return 1;
  }
  close(fd);
  return 0;
}
