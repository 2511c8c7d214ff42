// listtrim among names it did not make: links, leftovers and special entries
// at the temporary's name and at the list's, beside a second directory
// "outside" that no run may change.
//
// Each shape is made the way the system at hand can make it: hard links and
// directories everywhere; symbolic links and junctions where the system makes
// them (Windows; Wine 8 does not); symbolic links, FIFOs and case variants of
// one name from the Unix side under Wine, which shows a Unix link as the file
// it leads to. A shape the system cannot make skips with the reason.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "host/windows/handle.h"
#include "host/windows/win32.h"
#include "tests/support/listtrim_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/unchanged.h"

// After windows.h, which it needs.
#include <winioctl.h>

namespace {

using host::windows::OwnedHandle;
using host::windows::SearchHandle;
using testing_support::Companion;
using testing_support::Lines;
using testing_support::Listing;
using testing_support::Place;
using testing_support::ProgramPath;
using testing_support::ReportLine;
using testing_support::RunLeavingUnchanged;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::TrimmedList;
using testing_support::UnderWine;

const std::string kOutsideBytes = "outside, never to change\r\n";

// The list before the run: a header and entries 1 to 11.
std::string List() { return Lines(1, 12); }

// The bytes of a file; a device or pipe (what Wine shows for a Unix one) is
// not read.
std::string ReadEntry(const std::string& path) {
  OwnedHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.Valid()) return "<unreadable>";
  if (GetFileType(file.Get()) != FILE_TYPE_DISK) return "<special>";
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(file.Get(), buffer, sizeof buffer, &got, nullptr) && got != 0)
    bytes.append(buffer, got);
  return bytes;
}

// Entry name -> what it is: the bytes of a plain file, "<dir>", or "<link>"
// for a reparse point (never followed).
Listing ListingOf(const std::string& directory) {
  Listing listing;
  WIN32_FIND_DATAA entry;
  SearchHandle search(FindFirstFileA((directory + "\\*").c_str(), &entry));
  if (!search.Valid()) return listing;
  do {
    std::string name = entry.cFileName;
    if (name == "." || name == "..") continue;
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
      listing[name] = "<link>";
    else if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      listing[name] = "<dir>";
    else
      listing[name] = ReadEntry(directory + "\\" + name);
  } while (FindNextFileA(search.Get(), &entry));
  return listing;
}

// The list and its eleven companions.
Listing Laid() {
  Listing listing = {{"ZORBAVEN.DAT", List()}};
  for (int k = 1; k <= 11; ++k) listing[Companion(k)] = "companion " + std::to_string(k);
  return listing;
}

// After a complete run: the new list, companions 2 .. 11 moved down, no
// temporary in any letter case.
Listing Completed() {
  Listing listing = {{"ZORBAVEN.DAT", TrimmedList()}};
  for (int k = 1; k <= 10; ++k) listing[Companion(k)] = "companion " + std::to_string(k + 1);
  return listing;
}

// The test's two directories: the text directory and one outside it holding
// a file and a folder with a file.
struct Scene {
  TempDir text;
  TempDir outside;
  Scene() {
    for (const auto& [name, bytes] : Laid()) text.Write(name, bytes);
    outside.Write("file.txt", kOutsideBytes);
    CreateDirectoryA((outside.path() + "\\folder").c_str(), nullptr);
    outside.Write("folder\\inner.txt", kOutsideBytes);
  }
  std::string In(const std::string& name) const { return text.path() + "\\" + name; }
  std::string Outside(const std::string& name) const { return outside.path() + "\\" + name; }
  // A name in the outside directory as the Unix side reaches it from the
  // text directory.
  std::string OutsideForUnix(const std::string& name) const {
    const std::string& path = outside.path();
    return "../" + path.substr(path.find_last_of('\\') + 1) + "/" + name;
  }
};

// ---- Making the shapes -------------------------------------------------------

bool IsReparsePoint(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// A symbolic link; false where the system makes none (Wine 8 answers success
// and makes nothing).
bool MakeSymbolicLink(const std::string& link, const std::string& target, bool directory) {
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (directory) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  return CreateSymbolicLinkA(link.c_str(), target.c_str(), flags) && IsReparsePoint(link);
}

// A junction (mount point) to an absolute directory; false where the system
// refuses the reparse point.
bool MakeJunction(const std::string& link, const std::string& target) {
  if (!CreateDirectoryA(link.c_str(), nullptr)) return false;
  std::wstring substitute = L"\\??\\";
  for (char c : target) substitute += static_cast<wchar_t>(c);
  std::wstring print = substitute.substr(4);
  // REPARSE_DATA_BUFFER for a mount point, laid out by hand: the header, four
  // offsets and lengths, then both names with their terminating NULs.
  std::vector<char> buffer(8 + 8 + (substitute.size() + print.size() + 2) * sizeof(wchar_t));
  auto put16 = [&](std::size_t at, std::size_t value) {
    WORD word = static_cast<WORD>(value);
    std::memcpy(buffer.data() + at, &word, sizeof word);
  };
  DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buffer.data(), &tag, sizeof tag);
  std::size_t substituteBytes = substitute.size() * sizeof(wchar_t);
  std::size_t printBytes = print.size() * sizeof(wchar_t);
  put16(4, buffer.size() - 8);
  put16(8, 0);
  put16(10, substituteBytes);
  put16(12, substituteBytes + sizeof(wchar_t));
  put16(14, printBytes);
  std::memcpy(buffer.data() + 16, substitute.c_str(), substituteBytes + sizeof(wchar_t));
  std::memcpy(buffer.data() + 16 + substituteBytes + sizeof(wchar_t), print.c_str(),
              printBytes + sizeof(wchar_t));
  bool made = false;
  {
    OwnedHandle directory(CreateFileA(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr));
    DWORD returned = 0;
    made = directory.Valid() &&
           DeviceIoControl(directory.Get(), FSCTL_SET_REPARSE_POINT, buffer.data(),
                           static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
  }
  if (!made) RemoveDirectoryA(link.c_str());
  return made && IsReparsePoint(link);
}

// Runs a command of the Unix shell in the directory, under Wine only (a Unix
// program started from a Windows one); false when it could not run. Wine
// gives no process handle to wait on, so the command leaves a mark when done.
bool UnixShell(const std::string& directory, const std::string& command) {
  if (!UnderWine()) return false;
  const std::string mark = directory + "\\shell.done";
  std::string line = "/bin/sh -c \"" + command + " && : > shell.done\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, directory.c_str(),
                      &startup, &process))
    return false;
  OwnedHandle thread(process.hThread);
  OwnedHandle started(process.hProcess);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (GetFileAttributesA(mark.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  DeleteFileA(mark.c_str());
  return true;
}

// A shape at a name: made in the scene, or a reason why this system cannot.
struct Shape {
  const char* what;
  // Makes the shape; answers an empty text, or why it cannot be made here.
  std::function<std::string(const Scene&)> make;
  int code;  // 0: the run completes
  // Entries the Unix side made, removed by it again after the test (Wine's
  // own delete would reach what they lead to).
  const char* unixCleanup = nullptr;
  // Under Wine, where it differs: the code, and a leftover that a failed run
  // may have removed all the same.
  int wineCode = -1;
  const char* mayGo = nullptr;
};

std::string Made(bool made, const char* reason) { return made ? std::string() : reason; }

// As Made, with the entry at name in the text directory stamped a minute back:
// at another spelling than the temporary's own, it is then a leftover, and no
// other program's save in progress.
std::string MadeOld(const Scene& s, const std::string& name, bool made, const char* reason) {
  if (made) s.text.MakeOld(name);
  return Made(made, reason);
}

constexpr const char* kNoSymbolicLinks = "the system makes no symbolic links (Wine 8 fakes them)";
constexpr const char* kNoJunctions = "the system sets no reparse points (Wine 8 answers 50)";
constexpr const char* kNoUnixSide = "no Unix shell: not under Wine";

void RunShape(const Shape& shape, FailureLocation check) {
  SCOPED_TRACE(shape.what);
  Scene scene;
  std::string unmade = shape.make(scene);
  if (!unmade.empty()) {
    std::printf("[ skipped  ] %s: %s\n", shape.what, unmade.c_str());
    return;
  }
  const Listing before = ListingOf(scene.text.path());
  const std::vector<Place> outside = {
      {"the outside directory", [&] { return ListingOf(scene.outside.path()); }},
      {"the folder outside", [&] { return ListingOf(scene.Outside("folder")); }},
  };
  RunResult result = RunLeavingUnchanged(
      outside, [&] { return RunProgram(ProgramPath("listtrim"), {scene.text.path()}); });

  const int code = UnderWine() && shape.wineCode >= 0 ? shape.wineCode : shape.code;
  if (code == 0) {
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(ListingOf(scene.text.path()), Completed());
  } else {
    EXPECT_EQ(result.exitCode, code);
    EXPECT_EQ(result.output, ReportLine(code, check));
    Listing after = ListingOf(scene.text.path());
    if (shape.mayGo != nullptr && after.count(shape.mayGo) == 0)
      after[shape.mayGo] = before.at(shape.mayGo);
    EXPECT_EQ(after, before);
  }
  if (shape.unixCleanup != nullptr) UnixShell(scene.text.path(), shape.unixCleanup);
}

// ---- The temporary's name ------------------------------------------------------

TEST(ForeignNames, WhateverStandsAtTheTemporarysNameIsRemovedAndTheTemporaryMadeAfresh) {
  const Shape shapes[] = {
      {"hard link to a file outside",
       [](const Scene& s) {
         return Made(
             CreateHardLinkA(s.In("zoRbaven.tmp").c_str(), s.Outside("file.txt").c_str(), nullptr),
             "no hard links");
       },
       0},
      // Wine keeps a removed link's name until every handle to the file is
      // closed, and the list is open: the name is still taken at the creation.
      {"hard link to the list itself, in another case",
       [](const Scene& s) {
         return MadeOld(
             s, "ZORBAVEN.TMP",
             CreateHardLinkA(s.In("ZORBAVEN.TMP").c_str(), s.In("ZORBAVEN.DAT").c_str(), nullptr),
             "no hard links");
       },
       0, nullptr, 5, "ZORBAVEN.TMP"},
      {"hidden system file",
       [](const Scene& s) {
         s.text.Write("zorbaven.tmp", "left over");
         s.text.MakeOld("zorbaven.tmp");
         return Made(SetFileAttributesA(s.In("zorbaven.tmp").c_str(),
                                        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
                     "no attributes");
       },
       0},
      {"symbolic link to a file outside",
       [](const Scene& s) {
         return Made(MakeSymbolicLink(s.In("zoRbaven.tmp"), s.Outside("file.txt"), false),
                     kNoSymbolicLinks);
       },
       0},
      {"dangling symbolic link",
       [](const Scene& s) {
         return Made(MakeSymbolicLink(s.In("zoRbaven.tmp"), s.Outside("absent.txt"), false),
                     kNoSymbolicLinks);
       },
       0},
      {"relative symbolic link to the list",
       [](const Scene& s) {
         return MadeOld(s, "ZORBAVEN.TMP",
                        MakeSymbolicLink(s.In("ZORBAVEN.TMP"), "ZORBAVEN.DAT", false),
                        kNoSymbolicLinks);
       },
       0},
      {"directory symbolic link to a folder outside",
       [](const Scene& s) {
         return Made(MakeSymbolicLink(s.In("zoRbaven.tmp"), s.Outside("folder"), true),
                     kNoSymbolicLinks);
       },
       0},
      {"junction to a folder outside",
       [](const Scene& s) {
         return Made(MakeJunction(s.In("zoRbaven.tmp"), s.Outside("folder")), kNoJunctions);
       },
       0},
      {"two case variants (from the Unix side)",
       [](const Scene& s) {
         return MadeOld(
             s, "ZORBAVEN.TMP",
             UnixShell(s.text.path(), "echo stale > ZORBAVEN.TMP && echo old > zoRbaven.tmp"),
             kNoUnixSide);
       },
       0},
      // The run's own name goes whatever its age; another spelling (a DOS
      // board's) once it is no save in progress.
      {"plain file at the exact name, just written",
       [](const Scene& s) {
         s.text.Write("zoRbaven.tmp", "left over");
         return std::string();
       },
       0},
      {"plain file in upper case, a minute old",
       [](const Scene& s) {
         s.text.Write("ZORBAVEN.TMP", "left over");
         return MadeOld(s, "ZORBAVEN.TMP", true, "");
       },
       0},
  };
  for (const Shape& shape : shapes) RunShape(shape, site::kCreateTemporary);
}

TEST(ForeignNames, WhatIsNoLeftoverOfARunStopsTheCreationOfTheTemporaryWith5) {
  const Shape shapes[] = {
      // The board's save in progress: written as DOS spells the name, it is
      // about to become the list.
      {"plain file in upper case, just written",
       [](const Scene& s) {
         s.text.Write("ZORBAVEN.TMP", "the board's save");
         return std::string();
       },
       5},
      {"plain file in mixed case, just written",
       [](const Scene& s) {
         s.text.Write("Zorbaven.tmp", "another program's save");
         return std::string();
       },
       5},
      {"directory",
       [](const Scene& s) {
         return Made(CreateDirectoryA(s.In("ZORBAVEN.TMP").c_str(), nullptr), "no directory");
       },
       5},
      {"read-only hard link to a file outside",
       [](const Scene& s) {
         return Made(CreateHardLinkA(s.In("zoRbaven.tmp").c_str(), s.Outside("file.txt").c_str(),
                                     nullptr) &&
                         SetFileAttributesA(s.Outside("file.txt").c_str(), FILE_ATTRIBUTE_READONLY),
                     "no hard links");
       },
       5},
      // Wine shows a Unix link as what it leads to and would delete or write
      // that; the run refuses the name instead.
      {"Unix symbolic link to a file outside",
       [](const Scene& s) {
         return Made(
             UnixShell(s.text.path(), "ln -s " + s.OutsideForUnix("file.txt") + " zoRbaven.tmp"),
             kNoUnixSide);
       },
       5, "rm zoRbaven.tmp"},
      {"Unix symbolic link to the list",
       [](const Scene& s) {
         return Made(UnixShell(s.text.path(), "ln -s ZORBAVEN.DAT zoRbaven.tmp"), kNoUnixSide);
       },
       5, "rm zoRbaven.tmp"},
      // Wine cannot see a dangling link, but the name is taken: the exclusive
      // creation is refused and nothing is made where the link leads.
      {"dangling Unix symbolic link",
       [](const Scene& s) {
         return Made(
             UnixShell(s.text.path(), "ln -s " + s.OutsideForUnix("absent.txt") + " zoRbaven.tmp"),
             kNoUnixSide);
       },
       5, "rm zoRbaven.tmp"},
      {"FIFO",
       [](const Scene& s) {
         return Made(UnixShell(s.text.path(), "mkfifo zoRbaven.tmp"), kNoUnixSide);
       },
       5, "rm zoRbaven.tmp"},
  };
  for (const Shape& shape : shapes) RunShape(shape, site::kCreateTemporary);
}

// ---- The list's name -----------------------------------------------------------

// The list is read only as a plain file of its own; a link at its name (or a
// Unix link, a FIFO or a device under Wine) ends the run at the open, with
// nothing changed anywhere.
TEST(ForeignNames, AListThatIsNoPlainFileEndsTheRunWith5AtItsOpen) {
  auto replaceList = [](const Scene& s) { DeleteFileA(s.In("ZORBAVEN.DAT").c_str()); };
  const Shape shapes[] = {
      {"directory",
       [&](const Scene& s) {
         replaceList(s);
         return Made(CreateDirectoryA(s.In("ZORBAVEN.DAT").c_str(), nullptr), "no directory");
       },
       5},
      {"symbolic link to a file outside",
       [&](const Scene& s) {
         replaceList(s);
         return Made(MakeSymbolicLink(s.In("ZORBAVEN.DAT"), s.Outside("file.txt"), false),
                     kNoSymbolicLinks);
       },
       5},
      {"junction to a folder outside",
       [&](const Scene& s) {
         replaceList(s);
         return Made(MakeJunction(s.In("ZORBAVEN.DAT"), s.Outside("folder")), kNoJunctions);
       },
       5},
      {"Unix symbolic link to a file outside",
       [&](const Scene& s) {
         replaceList(s);
         return Made(
             UnixShell(s.text.path(), "ln -s " + s.OutsideForUnix("file.txt") + " ZORBAVEN.DAT"),
             kNoUnixSide);
       },
       5, "rm ZORBAVEN.DAT"},
      {"Unix symbolic link to an endless device",
       [&](const Scene& s) {
         replaceList(s);
         return Made(UnixShell(s.text.path(), "ln -s /dev/zero ZORBAVEN.DAT"), kNoUnixSide);
       },
       5, "rm ZORBAVEN.DAT"},
      {"FIFO",
       [&](const Scene& s) {
         replaceList(s);
         return Made(UnixShell(s.text.path(), "mkfifo ZORBAVEN.DAT"), kNoUnixSide);
       },
       5, "rm ZORBAVEN.DAT"},
  };
  for (const Shape& shape : shapes) RunShape(shape, site::kOpenList);
}

}  // namespace
