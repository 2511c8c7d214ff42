// Passing over the holes of a sparse file on POSIX.
//
// A list can be a sparse file many terabytes long that takes no disk space
// (`truncate -s 15T`). Its holes read as NUL bytes, which end no line, so
// reading past one a block at a time would take days and give nothing a
// line keeps. SEEK_DATA finds where the data starts again.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "host/host.h"

namespace host {

void PassHole(File file) {
#ifdef SEEK_DATA
  int fd = static_cast<int>(file.value);
  off_t at = lseek(fd, 0, SEEK_CUR);
  if (at < 0) return;
  // Moves the offset to the next data; at the data itself it stays.
  if (lseek(fd, at, SEEK_DATA) >= 0) return;
  // No data from here on: the rest of the file is one hole, so the end of
  // the file is where reading finds nothing more. Any other answer (EINVAL
  // where the file system cannot tell, an I/O error) leaves the offset where
  // it was, and reading goes on block by block.
  if (errno == ENXIO) (void)lseek(fd, 0, SEEK_END);
#else
  (void)file;
#endif
}

}  // namespace host
