// Files, directories and drives on Windows.
//
// The file system here is the one the programs were written for: it ignores
// letter case, a rename never replaces a file, and read-only is the file's own
// attribute, which the system enforces on deleting. So deleting, renaming and
// the directory calls are the system's services as they stand, with the error
// numbers mapped, and two rules of this host on top:
//
// - Spelling. The system keeps a name's letter case as given. A rename onto a
//   case variant of the name that the step just before freed (by a delete or
//   a rename away) takes the freed name's spelling as the directory held it,
//   so a series written in upper case by DOS software stays upper case. Any
//   other rename takes the new name as given.
// - Names this run did not make. The temporary is written only through a file
//   this run created: whatever stands at its name is removed first (the entry
//   itself, never what a link leads to) and the file is created anew. The list
//   is read only when the name is a plain file of its own.
#include <string>
#include <string_view>
#include <utility>

#include "host/host.h"
#include "host/letters.h"
#include "host/memory.h"
#include "host/windows/error_table.h"
#include "host/windows/handle.h"
#include "host/windows/paths.h"
#include "host/windows/transfer.h"
#include "host/windows/win32.h"

namespace host {
namespace {

using windows::CodeOfError;
using windows::Doing;
using windows::FinalPathOf;
using windows::OwnedHandle;
using windows::SearchHandle;

constexpr Code kWriteFellShort = 101;
// Others may go on reading, writing, renaming and deleting a file this host
// reads, as on the PC; a hard link to the list at the temporary's name can
// so be removed while the list is open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Code LastError(Doing doing) { return CodeOfError(GetLastError(), doing); }

// A name this host will not write through or read: the system's own answer
// for a file that may not be touched.
Code Refused() { return CodeOfError(ERROR_ACCESS_DENIED, Doing::kNaming); }

HANDLE HandleOf(File file) { return reinterpret_cast<HANDLE>(file.value); }

File FileOf(OwnedHandle& handle) { return File{reinterpret_cast<std::intptr_t>(handle.Release())}; }

// Where a name's last part begins: after its last separator or drive prefix.
std::size_t LastPartAt(std::string_view name) {
  std::size_t at = name.find_last_of("\\/:");
  return at == std::string_view::npos ? 0 : at + 1;
}

// ---- Spelling --------------------------------------------------------------

// The name the step just before freed, as the run gave it, and its last part
// as the directory spelled it. Empty when that step freed none.
struct FreedName {
  std::string given;
  std::string stored;
};
FreedName g_freed;

// The directory's own spelling of the name's last part; empty when nothing
// stands there or the name holds a pattern character, which a search would
// take as a pattern. Read just before the step that frees the name: a rename
// by another program between the two calls would only change a spelling.
std::string StoredSpelling(const char* name) {
  if (std::string_view(name).find_first_of("*?<>\"") != std::string_view::npos) return {};
  WIN32_FIND_DATAA found;
  SearchHandle search(
      FindFirstFileExA(name, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0));
  if (!search.Valid()) return {};
  return found.cFileName;
}

// The new name with the freed name's spelling when it is a case variant of
// that name, otherwise as given.
std::string SpelledAsFreed(const char* newName) {
  std::string spelled = newName;
  std::size_t last = LastPartAt(spelled);
  if (!g_freed.stored.empty() && SameIgnoringCase(spelled, g_freed.given) &&
      SameIgnoringCase(std::string_view(spelled).substr(last), g_freed.stored))
    spelled.replace(last, std::string::npos, g_freed.stored);
  return spelled;
}

// ---- What stands at a name -------------------------------------------------

// Whether the open entry is the one its name leads to in the name's own
// directory, and not a file elsewhere reached through a link that the file
// system resolves without showing it as a reparse point (Wine does so with a
// Unix symbolic link). Taken as so when the system cannot give final paths.
bool StandsAtItsName(HANDLE entry, const char* name) {
  std::string_view given = name;
  std::size_t last = LastPartAt(given);
  std::string directory(given.substr(0, last));
  if (directory.empty() || directory.back() == ':') directory += '.';
  OwnedHandle folder(CreateFileA(directory.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  std::string folderPath = folder.Valid() ? FinalPathOf(folder.Get()) : std::string();
  std::string entryPath = FinalPathOf(entry);
  if (folderPath.empty() || entryPath.empty()) return true;
  if (folderPath.back() == '\\') folderPath.pop_back();  // a drive's root
  std::size_t entryLast = entryPath.find_last_of('\\');
  if (entryLast == std::string::npos) return false;
  return SameIgnoringCase(std::string_view(entryPath).substr(0, entryLast), folderPath) &&
         SameIgnoringCase(std::string_view(entryPath).substr(entryLast + 1), given.substr(last));
}

// What stands at a name, as the handle opened under it shows it.
struct Entry {
  bool onDisk = false;  // a file or directory, not a device or a pipe
  DWORD attributes = 0;
  bool atItsName = false;

  bool Link() const { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
  bool Directory() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
  bool ReadOnly() const { return (attributes & FILE_ATTRIBUTE_READONLY) != 0; }
  // A file of its own: no link, directory, device or pipe.
  bool Plain() const { return onDisk && atItsName && !Link() && !Directory(); }
};

// Fails only when the system cannot say. A device has no file information.
bool Inspect(HANDLE handle, const char* name, Entry& entry) {
  entry.onDisk = GetFileType(handle) == FILE_TYPE_DISK;
  if (!entry.onDisk) return true;
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle, &information)) return false;
  entry.attributes = information.dwFileAttributes;
  entry.atItsName = StandsAtItsName(handle, name);
  return true;
}

// Marks the open entry for removal. Where the system can (Windows 10 and
// later, on NTFS), the name goes at once, even while another handle holds the
// file, such as the list open through another hard link; elsewhere the name
// goes when the last handle to the file closes.
bool RemoveThrough(HANDLE entry) {
  // FILE_DISPOSITION_INFO_EX with DELETE | POSIX_SEMANTICS, which this
  // build's oldest Windows does not declare.
  constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
  struct {
    DWORD flags;
  } posix = {0x1 | 0x2};
  if (SetFileInformationByHandle(entry, kDispositionInfoEx, &posix, sizeof posix)) return true;
  DWORD refused = GetLastError();
  if (refused != ERROR_INVALID_PARAMETER && refused != ERROR_NOT_SUPPORTED &&
      refused != ERROR_INVALID_FUNCTION)
    return false;
  FILE_DISPOSITION_INFO gone = {TRUE};
  return SetFileInformationByHandle(entry, FileDispositionInfo, &gone, sizeof gone) != 0;
}

// How many entries a creation removes at most before it gives up on a name
// that another program keeps filling.
constexpr int kMostLeftovers = 16;

// Removes whatever stands at the name, in any letter case, before the
// temporary is created there: a file left by an earlier run or another
// program, a hard link, a symbolic link or a junction (the link itself). Each
// entry is opened as it stands, without following a reparse point, and
// removed through that handle, so what goes is what was looked at. A
// read-only file stays (5), as does a directory, which is nobody's leftover,
// a device or pipe, and a name that leads out of its directory, whose removal
// through the handle would reach the file it leads to.
Code RemoveLeftovers(const char* name) {
  for (int removed = 0; removed < kMostLeftovers; ++removed) {
    OwnedHandle leftover(
        CreateFileA(name, DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!leftover.Valid()) {
      DWORD error = GetLastError();
      return error == ERROR_FILE_NOT_FOUND ? 0 : CodeOfError(error, Doing::kNaming);
    }
    Entry entry;
    if (!Inspect(leftover.Get(), name, entry)) return LastError(Doing::kNaming);
    if (!entry.onDisk || !entry.atItsName || entry.ReadOnly()) return Refused();
    if (entry.Directory() && !entry.Link()) return Refused();
    if (!RemoveThrough(leftover.Get())) return LastError(Doing::kNaming);
  }  // each handle closes here, which removes its entry where nothing else holds it
  return Refused();
}

}  // namespace

void SelectDrive(int drive) {
  g_freed = {};
  if (drive < 0 || drive > 25) return;
  // "X:" alone is the drive's own current directory, as the system keeps it
  // per drive. A drive that does not exist stays unselected: CurrentDrive
  // then tells.
  const char prefix[] = {static_cast<char>('A' + drive), ':', '\0'};
  SetCurrentDirectoryA(prefix);
}

namespace {

// The calls themselves; the entry points below run them through the memory
// guard.

int CurrentDriveUnguarded() {
  std::string path = windows::AskedText(
      [](char* buffer, DWORD capacity) { return GetCurrentDirectoryA(capacity, buffer); });
  // A network path (\\server\share) has no drive letter.
  if (path.size() < 2 || path[1] != ':') return kNoDrive;
  char letter = FoldCase(path[0]);
  if (letter >= 'A' && letter <= 'Z') return letter - 'A';
  return kNoDrive;
}

}  // namespace

int CurrentDrive() {
  int drive = kNoDrive;
  memory::GuardNoting([&] { drive = CurrentDriveUnguarded(); });
  return drive;
}

Code ChangeDirectory(const char* path) {
  g_freed = {};
  if (!SetCurrentDirectoryA(path)) return LastError(Doing::kDirectory);
  return 0;
}

namespace {

// What a call keeps after its change is made ready before it, so that the
// change is never followed by memory refused.

Code DeleteFileUnguarded(const char* name) {
  FreedName freed{name, StoredSpelling(name)};
  g_freed = {};
  if (!DeleteFileA(name)) return LastError(Doing::kNaming);
  g_freed = std::move(freed);
  return 0;
}

Code RenameFileUnguarded(const char* oldName, const char* newName) {
  std::string spelled = SpelledAsFreed(newName);
  FreedName freed{oldName, StoredSpelling(oldName)};
  g_freed = {};
  // No flags: an existing new name is refused (183), and a file is never
  // copied across drives (17).
  if (!MoveFileExA(oldName, spelled.c_str(), 0)) return LastError(Doing::kNaming);
  g_freed = std::move(freed);
  return 0;
}

Code OpenForReadingUnguarded(const char* name, File& file) {
  g_freed = {};
  // A link at the name is opened as the link, which is no plain file; a
  // device or a pipe is none either.
  OwnedHandle handle(CreateFileA(name, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.Valid()) return LastError(Doing::kNaming);
  Entry entry;
  if (!Inspect(handle.Get(), name, entry)) return LastError(Doing::kNaming);
  if (!entry.Plain()) return Refused();
  file = FileOf(handle);
  return 0;
}

Code CreateForWritingUnguarded(const char* name, File& file) {
  // The leftovers go first, so the file is always new: created with no
  // attribute bits set, under the name exactly as given, and refused (5) if
  // anything takes the name again in between. Removing them frees no name
  // for the spelling rule.
  g_freed = {};
  if (Code code = RemoveLeftovers(name)) return code;
  OwnedHandle handle(CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.Valid()) return LastError(Doing::kNaming);
  file = FileOf(handle);
  return 0;
}

}  // namespace

// Memory refused anywhere in a call answers 8 (host/memory.h).
Code DeleteFile(const char* name) {
  return memory::Guard([&] { return DeleteFileUnguarded(name); });
}

Code RenameFile(const char* oldName, const char* newName) {
  return memory::Guard([&] { return RenameFileUnguarded(oldName, newName); });
}

Code OpenForReading(const char* name, File& file) {
  return memory::Guard([&] { return OpenForReadingUnguarded(name, file); });
}

Code CreateForWriting(const char* name, File& file) {
  return memory::Guard([&] { return CreateForWritingUnguarded(name, file); });
}

Code ReadFile(File file, void* buffer, std::size_t capacity, std::size_t& got) {
  got = 0;
  DWORD count = 0;
  if (!::ReadFile(HandleOf(file), buffer, windows::ChunkOf(capacity), &count, nullptr))
    return LastError(Doing::kTransfer);
  got = count;
  return 0;
}

Code WriteFile(File file, const void* data, std::size_t size) {
  switch (windows::WriteAll(HandleOf(file), data, size)) {
    case windows::Written::kAll:
      return 0;
    case windows::Written::kFailed:
      return LastError(Doing::kTransfer);
    case windows::Written::kShort:
      break;
  }
  return kWriteFellShort;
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
