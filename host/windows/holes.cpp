// Passing over the holes of a sparse file on Windows.
//
// A list can be a sparse file far larger than the disk (`fsutil sparse`), whose
// holes read as NUL bytes, which end no line: reading past one a block at a
// time would take days and give nothing a line keeps. The file system lists
// the ranges that hold data; a hole is what lies between them.
#include "host/host.h"
#include "host/windows/win32.h"

namespace host {

void PassHole(File file) {
  HANDLE handle = reinterpret_cast<HANDLE>(file.value);
  LARGE_INTEGER at = {};
  LARGE_INTEGER size = {};
  if (!SetFilePointerEx(handle, LARGE_INTEGER{}, &at, FILE_CURRENT) ||
      !GetFileSizeEx(handle, &size) || at.QuadPart >= size.QuadPart)
    return;
  // The first range with data from here to the end, if any. A file system
  // that cannot say (FAT, a share) answers an error, and reading goes on.
  FILE_ALLOCATED_RANGE_BUFFER asked = {};
  asked.FileOffset = at;
  asked.Length.QuadPart = size.QuadPart - at.QuadPart;
  FILE_ALLOCATED_RANGE_BUFFER first = {};
  DWORD got = 0;
  if (!DeviceIoControl(handle, FSCTL_QUERY_ALLOCATED_RANGES, &asked, sizeof asked, &first,
                       sizeof first, &got, nullptr) &&
      GetLastError() != ERROR_MORE_DATA)
    return;
  LARGE_INTEGER to = size;  // no data from here on: the rest is one hole
  if (got >= sizeof first) {
    if (first.FileOffset.QuadPart <= at.QuadPart) return;  // data starts here
    to = first.FileOffset;
  }
  (void)SetFilePointerEx(handle, to, nullptr, FILE_BEGIN);
}

}  // namespace host
