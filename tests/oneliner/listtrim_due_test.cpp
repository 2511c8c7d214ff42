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
#include <cstdio>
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
      {"a 1Ah inside the heading", "head\x1A" + ListOf(11), UpTo(11), 1},
      {"an LF after the last CR LF begins entry 11", ListOf(10) + "\n", UpTo(11), 0},
      {"an LF right after the last CR belongs to it", ListOf(10, "\r") + "\n", UpTo(11), 1},
      {"NUL bytes after ten entries are entry 11", ListOf(10) + std::string(3, '\0'), UpTo(11), 0},
      {"a heading of 2 MiB is one line", std::string(2 << 20, 'x') + "\r\n" + Lines(2, 12),
       UpTo(11), 0},
      // The trim itself reports a companion missing below the eleventh.
      {"eleven entries without QUELTA1.DAT", ListOf(11), {2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 0},
      // Two pending: a trim would drop one the board never showed, or leave
      // QUELTA12.DAT behind.
      {"twelve entries", ListOf(12), UpTo(12), 255},
      {"twelve entries, the twelfth's companion not yet written", ListOf(12), UpTo(11), 255},
      {"thirteen entries", ListOf(13), UpTo(13), 255},
      {"twelve entries ended by CR alone", ListOf(12, "\r"), UpTo(12), 255},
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
  ASSERT_EQ(std::remove((dir / "quelta12.dat").c_str()), 0);
  dir.Write("QUELTA110.DAT", "companion");
  ExpectAnswer(RunProgram(ProgramPath("listtrim"), {dir.path(), "--due"}), 255, "entry 110");
}

// The list and the eleventh companion are found in any letter case, as a
// trim finds them.
TEST(ListtrimDue, FindsTheNamesInAnyLetterCase) {
  for (const char* list : {"zorbaven.dat", "ZorBaven.Dat"}) {
    TempDir dir;
    dir.Write(list, ListOf(11));
    for (int k : UpTo(10)) dir.Write(Companion(k), "companion");
    dir.Write("Quelta11.dat", "companion");
    ExpectAnswer(RunProgram(ProgramPath("listtrim"), {"--due", dir.path()}), 0, list);
  }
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
    const char* line;  // how the guard's line ends
  };
  const Shape shapes[] = {
      {"two spellings",
       [](const TempDir& dir) {
         dir.Write(kList, ListOf(11));
         dir.Write("zorbaven.dat", ListOf(11));
       },
       "which a trim refuses; remove the stale one\n"},
      {"a FIFO", [](const TempDir& dir) { ASSERT_EQ(mkfifo((dir / kList).c_str(), 0600), 0); },
       "cannot read 'ZORBAVEN.DAT': not a plain file of its own\n"},
      {"a link to a list",
       [](const TempDir& dir) {
         dir.Write("real.dat", ListOf(11));
         ASSERT_EQ(symlink("real.dat", (dir / kList).c_str()), 0);
       },
       "cannot read 'ZORBAVEN.DAT': not a plain file of its own\n"},
      {"a directory", [](const TempDir& dir) { ASSERT_EQ(mkdir((dir / kList).c_str(), 0700), 0); },
       "cannot read 'ZORBAVEN.DAT': not a plain file of its own\n"},
  };
  for (const Shape& shape : shapes) {
    TempDir dir;
    shape.make(dir);
    for (int k : UpTo(11)) dir.Write(Companion(k), "companion");
    auto before = dir.Contents();
    auto start = std::chrono::steady_clock::now();
    RunResult result = RunProgram(ProgramPath("listtrim"), {"--due", dir.path()});
    ExpectAnswer(result, 255, shape.what);
    const std::string line = shape.line;
    EXPECT_TRUE(result.errors.size() >= line.size() &&
                result.errors.compare(result.errors.size() - line.size(), line.size(), line) == 0)
        << shape.what << ": " << result.errors;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << shape.what;
    EXPECT_EQ(dir.Contents(), before) << shape.what;
  }
}

// A hole of 4 GiB after ten entries reads as the eleventh, of NUL bytes, as a
// trim reads it, and a list of 15 TiB that is all hole as its heading alone;
// holes are passed over, not read.
TEST(ListtrimDue, ASparseListIsReadAsATrimReadsIt) {
  struct Sparse {
    const char* what;
    std::string data;
    off_t size;
    int code;
  };
  const Sparse lists[] = {
      {"a hole after ten entries", ListOf(10), off_t{4} << 30, 0},
      {"all hole", "", off_t{15} << 40, 1},
  };
  for (const Sparse& list : lists) {
    TempDir dir;
    dir.Write(kList, list.data);
    ASSERT_EQ(truncate((dir / kList).c_str(), list.size), 0) << list.what;
    for (int k : UpTo(11)) dir.Write(Companion(k), "companion");
    auto start = std::chrono::steady_clock::now();
    ExpectAnswer(RunProgram(ProgramPath("listtrim"), {"--due", dir.path()}), list.code, list.what);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << list.what;
  }
}

// A directory given through a symbolic link is followed, as a trim follows it.
TEST(ListtrimDue, FollowsTheDirectoryArgument) {
  TempDir dir, links;
  dir.Write(kList, ListOf(11));
  for (int k : UpTo(11)) dir.Write(Companion(k), "companion");
  ASSERT_EQ(symlink(dir.path().c_str(), (links / "text").c_str()), 0);
  ExpectAnswer(RunProgram(ProgramPath("listtrim"), {"--due", links / "text"}), 0, "a link");
}
#endif

}  // namespace
