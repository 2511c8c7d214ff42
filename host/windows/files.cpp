// Files, directories and drives on Windows: how this host keeps the rules of
// host.h. The file system is the one the programs were written for: it
// ignores letter case, a rename never replaces a file, and read-only is the
// file's own attribute. So renaming and the directory calls are the system's
// services as they stand, with the error numbers mapped, and on top:
// - an entry is opened as it stands (a link as the link), its facts read
//   through that handle for the rules (host/entry_rules.h), and a delete or a
//   leftover's removal goes through that same handle, so what goes is what
//   was looked at;
// - the spelling a step freed is the directory's own, read by a search just
//   before the step;
// - the temporary is created with CREATE_NEW once its leftovers are gone,
//   and renamed only as the very file the run made, through a handle opened
//   at its exact name.
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "host/entry_rules.h"
#include "host/host.h"
#include "host/letters.h"
#include "host/unguarded.h"
#include "host/windows/directory.h"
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

[[nodiscard]] Code LastError(Doing doing) { return CodeOfError(GetLastError(), doing); }

// A name this host will not write through or read: the system's own answer
// for a file that may not be touched.
[[nodiscard]] Code Refused() { return CodeOfError(ERROR_ACCESS_DENIED, Doing::kNaming); }

HANDLE HandleOf(File file) { return reinterpret_cast<HANDLE>(file.value); }

File FileOf(OwnedHandle& handle) { return File{reinterpret_cast<std::intptr_t>(handle.Release())}; }

// Where a name's last part begins: after its last separator or drive prefix.
std::size_t LastPartAt(std::string_view name) {
  std::size_t at = name.find_last_of("\\/:");
  return at == std::string_view::npos ? 0 : at + 1;
}

// ---- Spelling --------------------------------------------------------------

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

// Reports the name given, its last part as the directory spelled it (as
// given where the system did not say), into freed.
void ReportFreed(const char* name, const std::string& stored, char* freed) {
  std::string spelled = name;
  std::size_t last = LastPartAt(spelled);
  if (stored.size() == spelled.size() - last) spelled.replace(last, std::string::npos, stored);
  std::memcpy(freed, spelled.c_str(), spelled.size() + 1);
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

// Whether the entry open under the name is stored under the name's last part
// exactly, byte for byte: the file system ignores case, but NTFS and FAT with
// long names keep each name's own spelling, which the system gives as the
// last part of the open file's final path, or else a search of the directory
// finds. Where neither tells, the entry counts as another spelling.
bool AtExactSpelling(HANDLE entry, const char* name) {
  std::string_view given = std::string_view(name).substr(LastPartAt(name));
  std::string path = FinalPathOf(entry);
  std::string stored = path.empty() ? StoredSpelling(name) : path.substr(path.rfind('\\') + 1);
  return stored == given;
}

// What stands at a name, as the handle opened under it shows it.
struct Entry {
  bool onDisk = false;  // a file or directory, not a device or a pipe
  DWORD attributes = 0;
  bool atItsName = false;
  Stamp stamp;

  // The facts the rules decide on.
  EntryFacts Facts() const {
    EntryFacts facts;
    if (!onDisk) {
      facts.kind = EntryKind::kNotOnDisk;
    } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      facts.kind = EntryKind::kLink;
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      facts.kind = EntryKind::kDirectory;
    }
    facts.readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    facts.atItsName = atItsName;
    facts.stamp = stamp;
    return facts;
  }
};

// A file time counts 100-nanosecond ticks from 1601: split into whole seconds
// and the rest, never multiplied out (ticks times 100 overflows for any time
// after 1893). Floored, so a tick count below 0 splits the same way.
Moment TimeOf(LARGE_INTEGER time) {
  constexpr std::int64_t kTicksPerSecond = 10000000;
  std::int64_t seconds = time.QuadPart / kTicksPerSecond;
  std::int64_t ticks = time.QuadPart % kTicksPerSecond;
  if (ticks < 0) {
    ticks += kTicksPerSecond;
    --seconds;
  }
  return {seconds, static_cast<std::int32_t>(ticks * 100)};
}

// Which file the handle reaches and how it stands: its volume and index, its
// size, its last write and, where the system tells it, its last change.
Stamp StampOf(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& information) {
  Stamp stamp;
  stamp.device = information.dwVolumeSerialNumber;
  stamp.file =
      (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  stamp.size = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow);
  FILE_BASIC_INFO basic;
  if (GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    stamp.modified = TimeOf(basic.LastWriteTime);
    stamp.changed = TimeOf(basic.ChangeTime);
  }
  return stamp;
}

// What the handle opened under the name shows: 0 and its facts, or the
// code the rules give it; a failure when the system cannot say. A device
// has no file information.
struct Inspected {
  Code code = 0;
  EntryFacts facts;
};

[[nodiscard]] Inspected Inspect(HANDLE handle, const char* name) {
  Entry entry;
  entry.onDisk = GetFileType(handle) == FILE_TYPE_DISK;
  if (entry.onDisk) {
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle, &information)) return {LastError(Doing::kNaming), {}};
    entry.attributes = information.dwFileAttributes;
    entry.atItsName = StandsAtItsName(handle, name);
    entry.stamp = StampOf(handle, information);
  }
  return {0, entry.Facts()};
}

// Opens the entry at the name as it stands, a link as the link, for
// removal through the handle.
OwnedHandle OpenForRemoval(const char* name) {
  return OwnedHandle(
      CreateFileA(name, DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// Marks the open entry for removal. Where the system can (Windows 10 and
// later, on NTFS), the name goes at once, even while another handle holds the
// file, such as the list open through another hard link; elsewhere the name
// goes when the last handle to the file closes.
bool RemoveThrough(HANDLE entry) {
  // FILE_DISPOSITION_INFO_EX with DELETE | POSIX_SEMANTICS, which this
  // build's oldest Windows does not declare.
  // NOLINTNEXTLINE(clang-analyzer-optin.core.EnumCastOutOfRange): a class newer than the headers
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

// The system's clock, counted as file times are.
Moment Now() {
  FILETIME clock;
  GetSystemTimeAsFileTime(&clock);
  LARGE_INTEGER ticks;
  ticks.LowPart = clock.dwLowDateTime;
  ticks.HighPart = static_cast<LONG>(clock.dwHighDateTime);
  return TimeOf(ticks);
}

// The variants of a name beside the entry it reached: the file system ignores
// letter case, so that entry is the only one of its letters.
VariantsSeen Alone() {
  VariantsSeen alone;
  alone.listed = 1;
  return alone;
}

// Removes whatever stands at the name, in any letter case, before the
// temporary is created there: a file left by an earlier run or another
// program, a hard link, a symbolic link or a junction (the link itself). Each
// entry is opened as it stands, without following a reparse point, and
// removed through that handle, so what goes is what was looked at. A
// read-only file stays (5), as does a directory, which is nobody's leftover,
// a device or pipe, and a name that leads out of its directory, whose removal
// through the handle would reach the file it leads to.
// An entry stored under another spelling (the board's ZORBAVEN.TMP) goes
// only when it is no save in progress (host/entry_rules.h).
// Opens what stands at the temporary's name for its removal and asks whether
// it may go: 0 with the handle, 0 with no handle where nothing stands there, or
// the refusal.
[[nodiscard]] Code LookAtLeftover(const char* name, Moment now, OwnedHandle& leftover) {
  leftover.Reset(OpenForRemoval(name).Release());
  if (!leftover.Valid()) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? 0 : CodeOfError(error, Doing::kNaming);
  }
  Inspected entry = Inspect(leftover.Get(), name);
  if (entry.code != 0) return entry.code;
  return MayRemoveLeftover(entry.facts, AtExactSpelling(leftover.Get(), name), now);
}

[[nodiscard]] Code RemoveLeftovers(const char* name) {
  const Moment now = Now();
  for (int removed = 0; removed < kMostLeftovers; ++removed) {
    OwnedHandle leftover;
    if (Code refused = LookAtLeftover(name, now, leftover); refused != 0) return refused;
    if (!leftover.Valid()) return 0;
    if (!RemoveThrough(leftover.Get())) return LastError(Doing::kNaming);
  }  // each handle closes here, which removes its entry where nothing else holds it
  return Refused();
}

// ---- The run's own files -----------------------------------------------------

// A file the run created: the name exactly as it was created, and a handle of
// the file kept open for the run (attributes alone, sharing everything), so
// that no other file can take its volume and file index meanwhile. A rename
// of a name that matches it without regard to case takes that exact name,
// and only while it reaches that file.
struct Created {
  std::string name;
  HANDLE held = INVALID_HANDLE_VALUE;
};

std::vector<Created>& CreatedFiles() {
  static std::vector<Created> created;
  return created;
}

std::vector<Created>::iterator CreatedAs(const char* name) {
  std::vector<Created>& created = CreatedFiles();
  auto own = created.begin();
  while (own != created.end() && !SameIgnoringCase(own->name, name)) ++own;
  return own;
}

// Notes the file just made through the handle at name; a record of an
// earlier creation at the name gives way to it. Memory refused for the record
// is 8, the record as it was.
[[nodiscard]] Code NoteCreated(const char* name, HANDLE made) {
  OwnedHandle held(ReOpenFile(made, FILE_READ_ATTRIBUTES, kShareAll, 0));
  if (!held.Valid()) return LastError(Doing::kNaming);
  try {
    std::string exact = name;
    auto own = CreatedAs(name);
    if (own == CreatedFiles().end()) {
      CreatedFiles().push_back({std::move(exact), held.Get()});
    } else {
      CloseHandle(own->held);  // nothing was written through it
      own->name.swap(exact);
      own->held = held.Get();
    }
  } catch (const std::bad_alloc&) {
    return CodeOfError(ERROR_NOT_ENOUGH_MEMORY, Doing::kNaming);
  }
  held.Release();
  return 0;
}

// Drops the record of the file made at name, if any; its handle closes
// unless the file is to stay open until the run ends.
void ForgetCreated(const char* name, bool close) {
  auto own = CreatedAs(name);
  if (own == CreatedFiles().end()) return;
  if (close) CloseHandle(own->held);
  CreatedFiles().erase(own);
}

// The new name as the system's own rename takes it: a full path in the
// system's native form (\??\C:\..., \??\UNC\server\share\...), wide;
// empty when the name has no full path.
std::wstring NativePathOf(const char* name) {
  int size = MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
  if (size <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  if (MultiByteToWideChar(CP_ACP, 0, name, -1, wide.data(), size) != size) return {};
  DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (length == 0) return {};
  std::wstring full(length, L'\0');
  length = GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
  if (length == 0 || length >= full.size()) return {};
  full.resize(length);
  if (full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0)
    return L"\\??\\" + full.substr(4);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\??\\UNC\\" + full.substr(2);
  return L"\\??\\" + full;
}

// Renames the open entry to newName, never replacing a file there: the
// system's answers are those of MoveFileEx without flags (183 for a name
// taken, 17 for another drive).
bool RenameThrough(HANDLE entry, const char* newName) {
  std::wstring target = NativePathOf(newName);
  if (target.empty()) return false;
  const std::size_t bytes = target.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + bytes);
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(bytes);
  std::memcpy(rename->FileName, target.data(), bytes);
  return SetFileInformationByHandle(entry, FileRenameInfo, rename,
                                    static_cast<DWORD>(buffer.size())) != 0;
}

// Renames the file the run created under the exact name it was created with:
// the entry there is opened as it stands, compared with the file held, and
// renamed through that handle, so what moves is what was compared. A file
// another program put at that name, under any spelling, is never renamed for
// it: gone is 2, another file or a link 5, nothing renamed.
[[nodiscard]] Code RenameCreated(Created& own, const char* oldName, const char* newName,
                                 char* freed) {
  OwnedHandle entry = OpenForRemoval(own.name.c_str());
  if (!entry.Valid()) return LastError(Doing::kNaming);
  Inspected found = Inspect(entry.Get(), own.name.c_str());
  if (found.code != 0) return found.code;
  BY_HANDLE_FILE_INFORMATION made;
  if (!GetFileInformationByHandle(own.held, &made)) return LastError(Doing::kNaming);
  if (Code refused = MayRenameOwn(found.facts, StampOf(own.held, made)); refused != 0)
    return refused;
  if (!RenameThrough(entry.Get(), newName)) return LastError(Doing::kNaming);
  ReportFreed(oldName, own.name.substr(LastPartAt(own.name)), freed);
  // The held handle stays open until the run ends: a run's last calls are
  // its steps' own.
  ForgetCreated(own.name.c_str(), false);
  return 0;
}

}  // namespace

void SelectDrive(int drive) {
  if (drive < 0 || drive > 25) return;
  // "X:" alone is the drive's own current directory, as the system keeps it
  // per drive. A drive that does not exist stays unselected: CurrentDrive
  // then tells.
  const char prefix[] = {static_cast<char>('A' + drive), ':', '\0'};
  SetCurrentDirectoryA(prefix);
}

// The calls themselves; host/guarded_files.cpp runs them through the memory
// guard.
namespace unguarded {

int CurrentDrive() {
  std::string path = windows::AskedText(
      [](char* buffer, DWORD capacity) { return GetCurrentDirectoryA(capacity, buffer); });
  // A network path (\\server\share) has no drive letter.
  if (path.size() < 2 || path[1] != ':') return kNoDrive;
  char letter = FoldCase(path[0]);
  if (letter >= 'A' && letter <= 'Z') return letter - 'A';
  return kNoDrive;
}

Code ChangeDirectory(const char* path) { return windows::TextDirectory().Open(path); }

Code DeleteFile(const char* name, char* freed) {
  // Looked at and removed through one handle, as the rules say; a read-only
  // file and a directory stay (5), as the system's own delete keeps them.
  OwnedHandle entry = OpenForRemoval(name);
  if (!entry.Valid()) return LastError(Doing::kNaming);
  Inspected inspected = Inspect(entry.Get(), name);
  if (inspected.code != 0) return inspected.code;
  if (Code refused = MayDelete(inspected.facts); refused != 0) return refused;
  std::string stored = StoredSpelling(name);
  if (!RemoveThrough(entry.Get())) return LastError(Doing::kNaming);
  ReportFreed(name, stored, freed);
  return 0;
}

Code DeleteReplaced(const char* name, const Stamp& stamp, char* freed) {
  // The file system ignores letter case, so no other variant of the name can
  // stand beside it; what is left to check is that the name still reaches
  // the file stamped, unchanged, through the handle that removes it.
  OwnedHandle entry = OpenForRemoval(name);
  if (!entry.Valid()) return LastError(Doing::kNaming);
  Inspected inspected = Inspect(entry.Get(), name);
  if (inspected.code != 0) return inspected.code;
  if (Code refused = MayDeleteReplaced(inspected.facts, stamp, Alone()); refused != 0)
    return refused;
  std::string stored = StoredSpelling(name);
  if (!RemoveThrough(entry.Get())) return LastError(Doing::kNaming);
  ReportFreed(name, stored, freed);
  return 0;
}

Code RenameFile(const char* oldName, const char* newName, char* freed) {
  if (auto own = CreatedAs(oldName); own != CreatedFiles().end())
    return RenameCreated(*own, oldName, newName, freed);
  std::string stored = StoredSpelling(oldName);
  // No flags: an existing new name is refused (183), and a file is never
  // copied across drives (17). The new name is taken as given.
  if (!MoveFileExA(oldName, newName, 0)) return LastError(Doing::kNaming);
  ReportFreed(oldName, stored, freed);
  return 0;
}

Code OpenForReading(const char* name, File& file) {
  // A link at the name is opened as the link, which is no plain file; a
  // device or a pipe is none either.
  OwnedHandle handle(CreateFileA(name, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.Valid()) return LastError(Doing::kNaming);
  Inspected entry = Inspect(handle.Get(), name);
  if (entry.code != 0) return entry.code;
  if (Code refused = MayReadAsList(entry.facts); refused != 0) return refused;
  file = FileOf(handle);
  return 0;
}

Code CreateForWriting(const char* name, File& file) {
  // The leftovers go first, so the file is always new: created with no
  // attribute bits set, under the name exactly as given, and refused (5) if
  // anything takes the name again in between.
  if (Code code = RemoveLeftovers(name)) return code;
  OwnedHandle handle(CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.Valid()) return LastError(Doing::kNaming);
  if (Code code = NoteCreated(name, handle.Get()); code != 0) {
    // The file this step just made goes again: a failed step leaves nothing.
    handle.Reset();
    ::DeleteFileA(name);
    return code;
  }
  file = FileOf(handle);
  return 0;
}

// The replacement is created as any new file of the directory: it takes the
// directory's inheritable permissions, as a file saved there by any Windows
// program does, and no attribute of the model (its read-only bit would make
// the temporary stand in the way of the next run). The model is stamped.
Code CreateReplacement(const char* name, File model, File& file, Stamp& modelStamp) {
  if (Code code = unguarded::CreateForWriting(name, file); code != 0) return code;
  // The model as it stands once the new file is made, before it is read.
  BY_HANDLE_FILE_INFORMATION information;
  if (GetFileInformationByHandle(HandleOf(model), &information)) {
    modelStamp = StampOf(HandleOf(model), information);
    return 0;
  }
  Code code = LastError(Doing::kNaming);
  // The file this step just made goes again: a failed step leaves nothing.
  CloseHandle(HandleOf(file));
  ForgetCreated(name, true);
  ::DeleteFileA(name);
  return code;
}

// The looks open the entry as the change would and judge it by the same
// rules, then let it be.
Code LookBeforeDelete(const char* name, char* freed) {
  OwnedHandle entry = OpenForRemoval(name);
  if (!entry.Valid()) return LastError(Doing::kNaming);
  Inspected inspected = Inspect(entry.Get(), name);
  if (inspected.code != 0) return inspected.code;
  if (Code refused = MayDelete(inspected.facts); refused != 0) return refused;
  ReportFreed(name, StoredSpelling(name), freed);
  return 0;
}

Code LookBeforeDeleteReplaced(const char* name, char* freed) {
  OwnedHandle entry = OpenForRemoval(name);
  if (!entry.Valid()) return LastError(Doing::kNaming);
  Inspected inspected = Inspect(entry.Get(), name);
  if (inspected.code != 0) return inspected.code;
  // No stamp before the run: the file that stands there now is the one read.
  if (Code refused = MayDeleteReplaced(inspected.facts, inspected.facts.stamp, Alone());
      refused != 0)
    return refused;
  ReportFreed(name, StoredSpelling(name), freed);
  return 0;
}

Code LookBeforeRename(const char* oldName, const char* newName, const char* vacated, char* freed) {
  std::string stored;
  if (oldName != nullptr) {
    if (GetFileAttributesA(oldName) == INVALID_FILE_ATTRIBUTES) return LastError(Doing::kNaming);
    stored = StoredSpelling(oldName);
  }
  // The file system ignores letter case: the new name is taken unless it is
  // the one the step before would have freed.
  // The system's own refusal, as the rename would meet it.
  if (!SameIgnoringCase(newName, vacated) && GetFileAttributesA(newName) != INVALID_FILE_ATTRIBUTES)
    return CodeOfError(ERROR_ALREADY_EXISTS, Doing::kNaming);
  if (oldName != nullptr) ReportFreed(oldName, stored, freed);
  return 0;
}

Code LookBeforeCreate(const char* name) {
  OwnedHandle leftover;
  return LookAtLeftover(name, Now(), leftover);
}

}  // namespace unguarded

Code ListEntries(EntryVisit visit, void* context) {
  // The text directory is the current one.
  WIN32_FIND_DATAA found;
  SearchHandle search(
      FindFirstFileExA("*", FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0));
  if (!search.Valid()) return LastError(Doing::kDirectory);
  do {
    visit(found.cFileName, context);
  } while (FindNextFileA(search.Get(), &found));
  DWORD error = GetLastError();
  return error == ERROR_NO_MORE_FILES ? 0 : CodeOfError(error, Doing::kDirectory);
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
