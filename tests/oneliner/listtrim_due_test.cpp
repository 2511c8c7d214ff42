// listtrim --due, the guard of a scheduled trim, on a table of lists: 0 when
// exactly one entry is pending, 1 when none is, 255 and one line on standard
// error when two are or the list cannot be read as a trim reads it. The
// directory is never changed.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/listtrim_fixture.h"
#include "tests/support/run_program.h"

namespace {

using testing_support::Companion;
using testing_support::kList;
using testing_support::Lines;
using testing_support::ProgramPath;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::TempDir;

// A list of entries entries (entries + 1 lines with the header) ended by ending.
std::string ListOf(int entries, const std::string& ending = "\r\n") {
  return Lines(1, entries + 1, ending);
}

struct DueCase {
  const char* what;
  std::string list;
  std::vector<int> companions;  // QUELTAk.DAT present, beside QUELTA1.DAT .. 10
  int code;
};

std::vector<int> UpTo(int last) {
  std::vector<int> companions;
  for (int k = 1; k <= last; ++k) companions.push_back(k);
  return companions;
}

void ExpectAnswer(const RunResult& result, int code, const std::string& what) {
  EXPECT_EQ(result.exitCode, code) << what;
  EXPECT_EQ(result.output, "") << what;
  if (code == 255) {
    ASSERT_FALSE(result.errors.empty()) << what;
    EXPECT_EQ(result.errors.rfind("listtrim --due: ", 0), 0u) << result.errors;
    EXPECT_EQ(result.errors.find('\n'), result.errors.size() - 1) << result.errors;
  } else {
    EXPECT_EQ(result.errors, "") << what;
  }
}

TEST(ListtrimDue, TellsOneEntryPendingFromNoneAndFromTwo) {
  const DueCase cases[] = {
      {"ten entries", ListOf(10), UpTo(10), 1},
      {"ten entries, the eleventh's companion written first", ListOf(10), UpTo(11), 1},
      {"eleven entries without the last companion yet", ListOf(11), UpTo(10), 1},
      {"eleven entries and their companions", ListOf(11), UpTo(11), 0},
      {"eleven entries, the last without its line end", ListOf(11).substr(0, ListOf(11).size() - 2),
       UpTo(11), 0},
      {"eleven entries ended by CR alone", ListOf(11, "\r"), UpTo(11), 0},
      {"LF alone ends no line: one long line", ListOf(11, "\n"), UpTo(11), 1},
      {"a 1Ah after ten entries ends the data", ListOf(10) + "\x1A" + Lines(12, 14), UpTo(11), 1},
      {"a 1Ah inside entry 11: it has begun", ListOf(10) + "entry\x1A" + "11\r\n", UpTo(11), 0},
      {"a 1Ah after eleven entries", ListOf(11) + "\x1A" + Lines(13, 14), UpTo(11), 0},
      {"an empty list", "", UpTo(11), 1},
      // Two pending: a trim would drop one the board never showed, or leave
      // QUELTA12.DAT behind.
      {"twelve entries", ListOf(12), UpTo(12), 255},
      {"twelve entries, the twelfth's companion not yet written", ListOf(12), UpTo(11), 255},
      {"thirteen entries", ListOf(13), UpTo(13), 255},
      {"eleven entries and QUELTA12.DAT", ListOf(11), UpTo(12), 255},
      {"ten entries and QUELTA15.DAT", ListOf(10), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 15}, 255},
  };
  for (const DueCase& c : cases) {
    TempDir dir;
    dir.Write(kList, c.list);
    for (int k : c.companions) dir.Write(Companion(k), "companion");
    auto before = dir.Contents();
    ExpectAnswer(RunProgram(ProgramPath("listtrim"), {"--due", dir.path()}), c.code, c.what);
    EXPECT_EQ(dir.Contents(), before) << c.what;
  }
}

// Names that are not companions of a later entry: a leading zero, letters.
TEST(ListtrimDue, OnlyTheSeriesNamesOfLaterEntriesCount) {
  TempDir dir;
  dir.Write(kList, ListOf(11));
  for (int k : UpTo(11)) dir.Write(Companion(k), "companion");
  for (const char* name : {"QUELTA012.DAT", "QUELTA12.BAK", "QUELTA1X.DAT", "XQUELTA12.DAT"})
    dir.Write(name, "other");
  ExpectAnswer(RunProgram(ProgramPath("listtrim"), {dir.path(), "--due"}), 0, "other names");
  dir.Write("quelta12.dat", "companion");
  ExpectAnswer(RunProgram(ProgramPath("listtrim"), {dir.path(), "--due"}), 255, "in lower case");
}

TEST(ListtrimDue, CannotTellWithoutADirectoryOrAList) {
  TempDir dir;
  ExpectAnswer(RunProgram(ProgramPath("listtrim"), {"--due", dir / "missing"}), 255,
               "no directory");
  RunResult result = RunProgram(ProgramPath("listtrim"), {"--due", dir.path()});
  ExpectAnswer(result, 255, "no list");
  EXPECT_NE(result.errors.find("ZORBAVEN.DAT"), std::string::npos);
  dir.Write("ZORBAVEN.TXT", ListOf(11));
  ExpectAnswer(RunProgram(ProgramPath("listtrim"), {"--due", dir.path()}), 255, "another name");
}

#ifndef _WIN32
// Shapes a trim refuses to read are refused here too, and never waited on.
TEST(ListtrimDue, CannotTellOnAListNoTrimWouldRead) {
  struct Shape {
    const char* what;
    void (*make)(const TempDir& dir);
  };
  const Shape shapes[] = {
      {"two spellings",
       [](const TempDir& dir) {
         dir.Write(kList, ListOf(11));
         dir.Write("zorbaven.dat", ListOf(11));
       }},
      {"a FIFO", [](const TempDir& dir) { ASSERT_EQ(mkfifo((dir / kList).c_str(), 0600), 0); }},
      {"a link to a list",
       [](const TempDir& dir) {
         dir.Write("real.dat", ListOf(11));
         ASSERT_EQ(symlink("real.dat", (dir / kList).c_str()), 0);
       }},
      {"a directory", [](const TempDir& dir) { ASSERT_EQ(mkdir((dir / kList).c_str(), 0700), 0); }},
  };
  for (const Shape& shape : shapes) {
    TempDir dir;
    shape.make(dir);
    for (int k : UpTo(11)) dir.Write(Companion(k), "companion");
    auto before = dir.Contents();
    auto start = std::chrono::steady_clock::now();
    ExpectAnswer(RunProgram(ProgramPath("listtrim"), {"--due", dir.path()}), 255, shape.what);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << shape.what;
    EXPECT_EQ(dir.Contents(), before) << shape.what;
  }
}

// A hole of 4 GiB after ten entries reads as the eleventh, of NUL bytes, as a
// trim reads it; it is passed over, not read.
TEST(ListtrimDue, ASparseListIsReadAsATrimReadsIt) {
  TempDir dir;
  dir.Write(kList, ListOf(10));
  ASSERT_EQ(truncate((dir / kList).c_str(), (off_t{4} << 30)), 0);
  for (int k : UpTo(11)) dir.Write(Companion(k), "companion");
  auto start = std::chrono::steady_clock::now();
  ExpectAnswer(RunProgram(ProgramPath("listtrim"), {"--due", dir.path()}), 0, "sparse");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}
#endif

}  // namespace
