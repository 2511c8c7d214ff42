// Files, directories and drives on Windows.
//
// The file system here is the one the programs were written for: it ignores
// letter case, a rename never replaces a file, and read-only is the file's own
// attribute, which the system enforces on deleting and on creating over it.
// So every call is the system's service as it stands; only the error numbers
// are mapped.
#include <string>

#include "host/host.h"
#include "host/letters.h"
#include "host/windows/error_table.h"
#include "host/windows/win32.h"

namespace host {
namespace {

using windows::CodeOfError;
using windows::Doing;

constexpr Code kWriteFellShort = 101;

Code LastError(Doing doing) { return CodeOfError(GetLastError(), doing); }

HANDLE HandleOf(File file) { return reinterpret_cast<HANDLE>(file.value); }

}  // namespace

void SelectDrive(int drive) {
  if (drive < 0 || drive > 25) return;
  // "X:" alone is the drive's own current directory, as the system keeps it
  // per drive. A drive that does not exist stays unselected: CurrentDrive
  // then tells.
  const char prefix[] = {static_cast<char>('A' + drive), ':', '\0'};
  SetCurrentDirectoryA(prefix);
}

int CurrentDrive() {
  std::string path(MAX_PATH + 1, '\0');
  DWORD length = GetCurrentDirectoryA(static_cast<DWORD>(path.size()), path.data());
  if (length >= path.size()) {
    path.assign(length + 1, '\0');
    length = GetCurrentDirectoryA(static_cast<DWORD>(path.size()), path.data());
  }
  // A network path (\\server\share) has no drive letter.
  if (length < 2 || length >= path.size() || path[1] != ':') return kNoDrive;
  char letter = FoldCase(path[0]);
  if (letter >= 'A' && letter <= 'Z') return letter - 'A';
  return kNoDrive;
}

Code ChangeDirectory(const char* path) {
  if (!SetCurrentDirectoryA(path)) return LastError(Doing::kDirectory);
  return 0;
}

Code DeleteFile(const char* name) {
  if (!DeleteFileA(name)) return LastError(Doing::kNaming);
  return 0;
}

Code RenameFile(const char* oldName, const char* newName) {
  // No flags: an existing new name is refused (183), and a file is never
  // copied across drives (17).
  if (!MoveFileExA(oldName, newName, 0)) return LastError(Doing::kNaming);
  return 0;
}

Code OpenForReading(const char* name, File& file) {
  // Others may go on reading and writing the file, as they could on the PC.
  HANDLE handle = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError(Doing::kNaming);
  file.value = reinterpret_cast<std::intptr_t>(handle);
  return 0;
}

Code CreateForWriting(const char* name, File& file) {
  // Created with no attribute bits set, or an existing file cut to length 0;
  // the system refuses a read-only one (5). Under the name exactly as given
  // when it is new; an existing file keeps the letter case it has.
  HANDLE handle = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError(Doing::kNaming);
  file.value = reinterpret_cast<std::intptr_t>(handle);
  return 0;
}

Code ReadFile(File file, void* buffer, std::size_t capacity, std::size_t& got) {
  got = 0;
  DWORD asked = capacity > 0x10000 ? 0x10000 : static_cast<DWORD>(capacity);
  DWORD count = 0;
  if (!::ReadFile(HandleOf(file), buffer, asked, &count, nullptr))
    return LastError(Doing::kTransfer);
  got = count;
  return 0;
}

Code WriteFile(File file, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size != 0) {
    DWORD chunk = size > 0x10000 ? 0x10000 : static_cast<DWORD>(size);
    DWORD put = 0;
    if (!::WriteFile(HandleOf(file), bytes, chunk, &put, nullptr))
      return LastError(Doing::kTransfer);
    if (put == 0) return kWriteFellShort;  // the medium took nothing
    bytes += put;
    size -= put;
  }
  return 0;
}

Code CommitFile(File file) {
  if (!FlushFileBuffers(HandleOf(file))) return LastError(Doing::kTransfer);
  return 0;
}

Code CloseFile(File file) {
  if (!CloseHandle(HandleOf(file))) return LastError(Doing::kTransfer);
  return 0;
}

}  // namespace host
