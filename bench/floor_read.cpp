// The floor of a purge that reads its directory once: one pass over the
// directory's entries, then only the calls that change the directory, with no
// lookup of any name. floor_read DIRECTORY FROM TO BASE EXTENSION reads every
// entry of DIRECTORY, deletes BASE<FROM>.EXTENSION and moves each following
// member one number down, then syncs the directory. It fails when the pass
// did not see the first member.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 6 || chdir(argv[1]) != 0) return 2;
  unsigned from = static_cast<unsigned>(atoi(argv[2]));
  unsigned to = static_cast<unsigned>(atoi(argv[3]));
  char older[64];
  char newer[64];
  (void)snprintf(older, sizeof older, "%s%u.%s", argv[4], from, argv[5]);

  // The one pass, with the buffer size the C library's readdir uses.
  int directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return 1;
  alignas(dirent64) static char buffer[32768];
  bool seen = false;
  for (;;) {
    ssize_t got = getdents64(directory, buffer, sizeof buffer);
    if (got < 0) return 1;
    if (got == 0) break;
    for (ssize_t at = 0; at < got;) {
      const dirent64* entry = reinterpret_cast<const dirent64*>(buffer + at);
      if (strcmp(entry->d_name, older) == 0) seen = true;
      at += entry->d_reclen;
    }
  }
  (void)close(directory);
  if (!seen) return 1;

  if (unlink(older) != 0) return 1;
  for (unsigned n = from + 1; n <= to; ++n) {
    (void)snprintf(newer, sizeof newer, "%s%u.%s", argv[4], n, argv[5]);
    if (renameat2(AT_FDCWD, newer, AT_FDCWD, older, RENAME_NOREPLACE) != 0) return 1;
    (void)snprintf(older, sizeof older, "%s", newer);
  }
  // A complete purge makes its changes durable, as any correct run must.
  int synced = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (synced < 0 || fsync(synced) != 0) return 1;
  (void)close(synced);
  return 0;
}
