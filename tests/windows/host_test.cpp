// The Windows host layer's rules of its own: the error table, where the
// command tail starts, and which spelling a rename takes.
#include "host/host.h"

#include <gtest/gtest.h>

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

TEST(WindowsErrorTable, PcNumbersStandDeviceErrorsAre150UpAndTheRestIsGeneralFailure) {
  struct Case {
    unsigned long error;
    Doing doing;
    host::Code code;
  };
  const Case cases[] = {
      {2, Doing::kNaming, 2},          // file not found
      {2, Doing::kDirectory, 3},       // a missing directory is a missing path
      {3, Doing::kNaming, 3},          // path not found
      {4, Doing::kNaming, 4},          // no handle left
      {5, Doing::kNaming, 5},          // access denied
      {15, Doing::kDirectory, 15},     // no such drive
      {17, Doing::kNaming, 17},        // not the same drive
      {80, Doing::kNaming, 5},         // the file exists
      {183, Doing::kNaming, 5},        // already exists: a rename never replaces
      {19, Doing::kTransfer, 150},     // write-protected
      {21, Doing::kNaming, 152},       // not ready
      {23, Doing::kTransfer, 154},     // data error
      {31, Doing::kTransfer, 162},     // general failure
      {112, Doing::kTransfer, 101},    // disk full while writing: the write fell short
      {112, Doing::kNaming, 5},        // no room for one more name
      {267, Doing::kDirectory, 3},     // a file where a directory was named
      {87, Doing::kTransfer, 162},     // anything else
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

}  // namespace

// The spelling rule at the host's own interface: only the step just before
// counts, and a name with a directory part keeps that part as given.
TEST(WindowsSpelling, ARenameTakesTheSpellingOnlyOfTheNameTheStepJustBeforeFreed) {
  struct Case {
    const char* what;
    bool openBetween;  // another step comes between the delete and the rename
    const char* deleted;
    const char* renamedOnto;
    const char* expected;  // the moved file's name afterwards
  };
  const Case cases[] = {
      {"the freed spelling", false, "SUB\\a.txt", "sub\\A.txt", "A.TXT"},
      {"another step between", true, "sub\\a.txt", "sub\\a.txt", "a.txt"},
      {"no case variant of the freed name", false, "sub\\a.txt", "sub\\c.txt", "c.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir dir;
    ASSERT_TRUE(CreateDirectoryA((dir.path() + "\\sub").c_str(), nullptr));
    dir.Write("sub\\A.TXT", "freed");
    dir.Write("sub\\b.txt", "moved");
    ASSERT_TRUE(SetCurrentDirectoryA(dir.path().c_str()));
    ASSERT_EQ(host::DeleteFile(c.deleted), 0);
    if (c.openBetween) {
      host::File file;
      ASSERT_EQ(host::OpenForReading("sub\\b.txt", file), 0);
      ASSERT_EQ(host::CloseFile(file), 0);
    }
    ASSERT_EQ(host::RenameFile("sub\\b.txt", c.renamedOnto), 0);
    // The one file left in the subdirectory, as the directory spells it.
    WIN32_FIND_DATAA entry;
    host::windows::SearchHandle search(
        FindFirstFileA((dir.path() + "\\sub\\*.txt").c_str(), &entry));
    ASSERT_TRUE(search.Valid());
    EXPECT_EQ(std::string(entry.cFileName), c.expected);
    EXPECT_FALSE(FindNextFileA(search.Get(), &entry)) << "a second file " << entry.cFileName;
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\"));
  }
}
