// The floor of a trim that sees every spelling of its names where it must: a
// pass over the directory's entries before the temporary is made and one
// right before the list is deleted, then only the calls that make the new
// list and move the companions, with no lookup of any name and no care for
// owners, modes or locks. floor_list DIRECTORY reads every entry, writes line
// 1 and lines 3 to 12 of ZORBAVEN.DAT to zoRbaven.tmp (synchronised), reads
// every entry again, puts the temporary in the list's place, deletes
// QUELTA1.DAT and moves QUELTA2.DAT .. QUELTA11.DAT one number down. It fails
// when a pass did not see the list.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

// One pass, with the buffer size the C library's readdir uses: whether it
// saw the list.
static bool SawList() {
  int directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return false;
  alignas(dirent64) static char buffer[32768];
  bool seen = false;
  for (;;) {
    ssize_t got = getdents64(directory, buffer, sizeof buffer);
    if (got < 0) return false;
    if (got == 0) break;
    for (ssize_t at = 0; at < got;) {
      const dirent64* entry = reinterpret_cast<const dirent64*>(buffer + at);
      if (strcmp(entry->d_name, "ZORBAVEN.DAT") == 0) seen = true;
      at += entry->d_reclen;
    }
  }
  (void)close(directory);
  return seen;
}

int main(int argc, char** argv) {
  if (argc != 2 || chdir(argv[1]) != 0) return 2;
  if (!SawList()) return 1;

  // The list is small: one read takes it whole.
  static char list[65536];
  int in = open("ZORBAVEN.DAT", O_RDONLY | O_CLOEXEC);
  if (in < 0) return 1;
  ssize_t size = read(in, list, sizeof list);
  (void)close(in);
  if (size <= 0) return 1;
  static char trimmed[65536];
  ssize_t kept = 0;
  int line = 1;
  for (ssize_t at = 0; at < size; ++at) {
    if (line != 2 && line <= 12) trimmed[kept++] = list[at];
    if (list[at] == '\n') ++line;
  }
  int out = open("zoRbaven.tmp", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) return 1;
  if (write(out, trimmed, static_cast<size_t>(kept)) != kept || fsync(out) != 0) return 1;
  if (close(out) != 0) return 1;
  if (!SawList()) return 1;
  if (unlink("ZORBAVEN.DAT") != 0) return 1;
  if (renameat2(AT_FDCWD, "zoRbaven.tmp", AT_FDCWD, "ZORBAVEN.DAT", RENAME_NOREPLACE) != 0)
    return 1;

  char older[32];
  char newer[32];
  (void)snprintf(older, sizeof older, "QUELTA1.DAT");
  if (unlink(older) != 0) return 1;
  for (int k = 2; k <= 11; ++k) {
    (void)snprintf(newer, sizeof newer, "QUELTA%d.DAT", k);
    if (renameat2(AT_FDCWD, newer, AT_FDCWD, older, RENAME_NOREPLACE) != 0) return 1;
    (void)snprintf(older, sizeof older, "%s", newer);
  }
  // A complete run makes its changes durable, as any correct run must.
  int synced = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (synced < 0 || fsync(synced) != 0) return 1;
  (void)close(synced);
  return 0;
}
