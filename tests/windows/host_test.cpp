// The Windows host layer's rules of its own: the error table, where the
// command tail starts, and which spelling a rename takes.
#include "host/host.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "host/windows/command_tail.h"
#include "host/windows/error_table.h"
#include "host/windows/handle.h"
#include "host/windows/win32.h"
#include "tests/support/run_program.h"

namespace {

using host::windows::AfterProgramName;
using host::windows::CodeOfError;
using host::windows::Doing;

// The rows that encode a rule: a missing directory is a missing path also
// where the system names only its last part, a full medium falls short only
// in a transfer, a rename never replaces, and the default.
TEST(WindowsErrorTable, TheKindOfCallTheNoReplaceRenameAndTheDefault) {
  struct Case {
    unsigned long error;
    Doing doing;
    host::Code code;
  };
  const Case cases[] = {
      {2, Doing::kNaming, 2},          // file not found
      {2, Doing::kDirectory, 3},       // a missing directory is a missing path
      {183, Doing::kNaming, 5},        // already exists: a rename never replaces
      {19, Doing::kTransfer, 150},     // the device errors start at 150
      {112, Doing::kTransfer, 101},    // disk full while writing: the write fell short
      {112, Doing::kNaming, 5},        // no room for one more name
      {0xFFFFu, Doing::kNaming, 162},  // anything else
  };

  for (const Case& c : cases)
    EXPECT_EQ(CodeOfError(c.error, c.doing), c.code)
        << "error " << c.error << ", doing " << static_cast<int>(c.doing);
}

TEST(WindowsCommandTail, StartsAfterTheProgramNameAsTheSystemReadsIt) {
  struct Case {
    const char* commandLine;
    const char* tail;
  };
  const Case cases[] = {
      {"kalvex C:\\BBS\\TEXT 0 10", " C:\\BBS\\TEXT 0 10"},
      {"\"C:\\Program Files\\BBS\\kalvex.exe\" C:\\BBS 0 10", " C:\\BBS 0 10"},
      {"C:\\\"Program Files\"\\kalvex.exe a", " a"},  // quotes inside the name
      {"\"kalvex\"x y", " y"},                        // the name goes on after the quote
      {"kalvex\tC:\\BBS", "\tC:\\BBS"},
      {"kalvex", ""},
      {"", ""},
      {"\"C:\\odd dir\\kalvex.exe a b", ""},             // an open quote takes the rest
      {"kalvex  \"my dir\" 0 10", "  \"my dir\" 0 10"},  // the tail keeps its quotes
  };
  for (const Case& c : cases)
    EXPECT_EQ(std::string(AfterProgramName(c.commandLine)), c.tail) << c.commandLine;
}

// A delete or a rename reports the spelling the directory gave the name it
// freed, with the directory part as given; a rename takes its new name as
// told (which spelling a renumbering keeps is the core's choice).
TEST(WindowsSpelling, DeleteAndRenameReportTheSpellingTheyFreedAndRenameAsTold) {
  testing_support::TempDir dir;
  ASSERT_TRUE(CreateDirectoryA((dir.path() + "\\sub").c_str(), nullptr));
  dir.Write("sub\\A.TXT", "freed");
  dir.Write("sub\\b.txt", "moved");
  ASSERT_TRUE(SetCurrentDirectoryA(dir.path().c_str()));
  char freed[16];
  ASSERT_EQ(host::DeleteFile("SUB\\a.txt", freed), 0);
  EXPECT_EQ(std::string(freed), "SUB\\A.TXT");
  ASSERT_EQ(host::RenameFile("sub\\B.TXT", "sub\\a.txt", freed), 0);
  EXPECT_EQ(std::string(freed), "sub\\b.txt");
  // The one file left in the subdirectory, as the directory spells it.
  WIN32_FIND_DATAA entry;
  host::windows::SearchHandle search(FindFirstFileA((dir.path() + "\\sub\\*.txt").c_str(), &entry));
  ASSERT_TRUE(search.Valid());
  EXPECT_EQ(std::string(entry.cFileName), "a.txt");
  EXPECT_FALSE(FindNextFileA(search.Get(), &entry)) << "a second file " << entry.cFileName;
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\"));
}

// The temporary is renamed as the very file the run wrote, under the exact
// name it was made with, whatever spelling the rename is given: another file
// put at its name (the board's own ZORBAVEN.TMP, written after the run's was
// moved away) is never renamed as the list, and a temporary gone is 2.
TEST(WindowsOwnFiles, TheTemporaryIsRenamedOnlyAsTheFileTheRunWrote) {
  struct Case {
    const char* what;
    const char* board;  // what the board writes at ZORBAVEN.TMP after moving the temporary away
    bool moved;
    host::Code code;
    std::map<std::string, std::string> after;
  };
  const Case cases[] = {
      {"the run's own file", nullptr, false, 0, {{"ZORBAVEN.DAT", "trimmed"}}},
      {"the board's file in its place",
       "board's save",
       true,
       5,
       {{"moved.tmp", "trimmed"}, {"ZORBAVEN.TMP", "board's save"}}},
      {"gone", nullptr, true, 2, {{"moved.tmp", "trimmed"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir dir;
    ASSERT_EQ(host::ChangeDirectory(dir.path().c_str()), 0);
    host::File file;
    ASSERT_EQ(host::CreateForWriting("zoRbaven.tmp", file), 0);
    ASSERT_EQ(host::WriteFile(file, "trimmed", 7), 0);
    ASSERT_EQ(host::CloseFile(file), 0);
    if (c.moved) ASSERT_TRUE(MoveFileExA("zoRbaven.tmp", "moved.tmp", 0)) << GetLastError();
    if (c.board != nullptr) dir.Write("ZORBAVEN.TMP", c.board);
    char freed[16] = "";
    EXPECT_EQ(host::RenameFile("ZORBAVEN.TMP", "ZORBAVEN.DAT", freed), c.code);
    if (c.code == 0) EXPECT_EQ(std::string(freed), "zoRbaven.tmp");
    EXPECT_EQ(dir.Contents(), c.after);
    ASSERT_EQ(host::ChangeDirectory("C:\\"), 0);
  }
}

// The text directory stays where it is while a run works in it: its handle
// lets nobody rename or remove it, so the path given keeps reaching what the
// handle reaches. Once the run moves on, it can go.
TEST(WindowsDirectory, TheTextDirectoryCannotBeRenamedOrRemovedWhileOpen) {
  testing_support::TempDir dir;
  const std::string text = dir.path() + "\\text";
  const std::string moved = dir.path() + "\\moved";
  ASSERT_TRUE(CreateDirectoryA(text.c_str(), nullptr));
  ASSERT_EQ(host::ChangeDirectory(text.c_str()), 0);
  EXPECT_FALSE(MoveFileExA(text.c_str(), moved.c_str(), 0));
  EXPECT_FALSE(RemoveDirectoryA(text.c_str()));
  ASSERT_EQ(host::ChangeDirectory(dir.path().c_str()), 0);
  EXPECT_TRUE(MoveFileExA(text.c_str(), moved.c_str(), 0)) << GetLastError();
  ASSERT_EQ(host::ChangeDirectory("C:\\"), 0);
}

// A directory that cannot be opened to work in fails the change of
// directory with the system's reason: here another program has it open to
// delete it, which shares nothing with a run that would work in it.
TEST(WindowsDirectory, ADirectoryThatCannotBeOpenedFailsTheChange) {
  testing_support::TempDir dir;
  host::windows::OwnedHandle deleting(CreateFileA(
      dir.path().c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  ASSERT_TRUE(deleting.Valid()) << GetLastError();
  EXPECT_EQ(host::ChangeDirectory(dir.path().c_str()), 5);
  deleting.Reset();
  EXPECT_EQ(host::ChangeDirectory(dir.path().c_str()), 0);
  ASSERT_EQ(host::ChangeDirectory("C:\\"), 0);
}

}  // namespace
