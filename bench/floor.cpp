// The floor of a purge: only the calls that change the directory, with no
// lookup of any name. floor DIRECTORY FROM TO BASE EXTENSION deletes
// BASE<FROM>.EXTENSION, moves each following member one number down and
// syncs the directory.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 6 || chdir(argv[1]) != 0) return 2;
  unsigned from = static_cast<unsigned>(atoi(argv[2]));
  unsigned to = static_cast<unsigned>(atoi(argv[3]));
  char older[64];
  char newer[64];
  (void)snprintf(older, sizeof older, "%s%u.%s", argv[4], from, argv[5]);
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
