// --verbose on both programs: one line as each change is made, in the order
// made, the failing step's line on standard error, and a run that ends as it
// would without the record wherever the record's lines cannot be written.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <map>
#include <string>
#include <vector>

#include "tests/support/listtrim_fixture.h"
#include "tests/support/run_program.h"

namespace {

using testing_support::Companion;
using testing_support::CompanionBytes;
using testing_support::kList;
using testing_support::Lines;
using testing_support::ProgramPath;
using testing_support::ReportLine;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::TempDir;

// The board's directory: eleven entries and their companions, rumors 0 to 5.
void Lay(const TempDir& dir, int companions = 11) {
  dir.Write(kList, Lines(1, 12));
  for (int k = 1; k <= companions; ++k) dir.Write(Companion(k), CompanionBytes(k));
  for (int n = 0; n <= 5; ++n) dir.Write("kalvex" + std::to_string(n) + ".msg", "rumor");
}

std::string Renames(const std::string& prefix, const std::string& extension, int first, int last) {
  std::string lines;
  for (int n = first; n <= last; ++n)
    lines += "renamed '" + prefix + std::to_string(n) + extension + "' to '" + prefix +
             std::to_string(n - 1) + extension + "'\n";
  return lines;
}

TEST(Verbose, EachChangeIsOneLineAsItIsMade) {
  TempDir dir;
  Lay(dir);
  RunResult trim = RunProgram(ProgramPath("listtrim"), {"--verbose", dir.path()});
  EXPECT_EQ(trim.exitCode, 0);
  EXPECT_EQ(trim.errors, "");
  // The new list: line 1 and lines 3 to 12, each with CR LF.
  std::size_t bytes = dir.Read(kList).size();
  EXPECT_EQ(trim.output,
            "dropped entry 1: entry 1\n"
            "replaced 'ZORBAVEN.DAT' (11 lines, " +
                std::to_string(bytes) + " bytes)\n" + "removed 'QUELTA1.DAT'\n" +
                Renames("QUELTA", ".DAT", 2, 11));

  RunResult purge = RunProgram(ProgramPath("kalvex"), {dir.path(), "-v", "2", "5"});
  EXPECT_EQ(purge.exitCode, 0);
  EXPECT_EQ(purge.errors, "");
  EXPECT_EQ(purge.output, "removed 'kalvex2.msg'\n" + Renames("kalvex", ".msg", 3, 5));
}

TEST(Verbose, AnEntryOutsidePrintableAsciiIsShownAsHexBytes) {
  TempDir dir;
  Lay(dir);
  dir.Write(kList, "header\r\n\x01tab\there \x84\xFF\x7F\\\r\n" + Lines(3, 12));
  RunResult trim = RunProgram(ProgramPath("listtrim"), {"-v", dir.path()});
  EXPECT_EQ(trim.exitCode, 0);
  EXPECT_EQ(trim.output.substr(0, trim.output.find('\n')),
            "dropped entry 1: \\x01tab\\x09here \\x84\\xFF\\x7F\\");
}

// The system's words for a missing file.
#ifdef _WIN32
const std::string kNotFound = "";  // the system's own, whatever its language
#else
const std::string kNotFound = "No such file or directory";
#endif

void ExpectErrorLine(const std::string& errors, const std::string& head) {
  ASSERT_EQ(errors.rfind(head, 0), 0u) << errors;
  std::string words = errors.substr(head.size());
  ASSERT_FALSE(words.empty());
  EXPECT_EQ(words.find('\n'), words.size() - 1) << errors;
  if (!kNotFound.empty()) {
    EXPECT_EQ(words, kNotFound + "\n");
  }
}

// The failing step names itself, its file and the system's words on standard
// error; the report line follows on standard output as always.
TEST(Verbose, AFailureAddsOneLineOnStandardError) {
  {
    TempDir dir;
    Lay(dir, 7);
    RunResult trim = RunProgram(ProgramPath("listtrim"), {dir.path(), "-v"});
    EXPECT_EQ(trim.exitCode, 2);
    ExpectErrorLine(trim.errors, "listtrim: cannot rename 'QUELTA8.DAT' to 'QUELTA7.DAT': ");
    std::string tail = Renames("QUELTA", ".DAT", 2, 7) + ReportLine(2, site::kRenameFile);
    ASSERT_GE(trim.output.size(), tail.size());
    EXPECT_EQ(trim.output.substr(trim.output.size() - tail.size()), tail);
  }
  {
    TempDir dir;
    Lay(dir);
    RunResult purge = RunProgram(ProgramPath("kalvex"), {"-v", dir.path(), "9", "12"});
    EXPECT_EQ(purge.exitCode, 2);
    EXPECT_EQ(purge.output, ReportLine(2, site::kEraseFile));
    ExpectErrorLine(purge.errors, "kalvex: cannot remove 'kalvex9.msg': ");
  }
}

// A name or path longer than the programs take is refused with 3 by their own
// rule; the error line says so, not what a system error with that code says.
TEST(Verbose, ANameTooLongIsNamedSo) {
  TempDir dir;
  Lay(dir);
  const std::string from = std::string(70, '0') + "5";
  const std::string path = dir.path() + "/" + std::string(140, 'd');
  struct Case {
    const char* program;
    std::vector<std::string> args;
    FailureLocation where;
    std::string errors;
  };
  const Case cases[] = {
      {"kalvex",
       {"-v", dir.path(), from, "5"},
       site::kEraseFile,
       "kalvex: cannot remove 'kalvex" + from + ".msg': the name is longer than 79 bytes\n"},
      {"listtrim",
       {"-v", path},
       site::kChangeDir,
       "listtrim: cannot change to the directory '" + path +
           "': the path is longer than 127 bytes\n"},
  };
  for (const Case& c : cases) {
    RunResult result = RunProgram(ProgramPath(c.program), c.args);
    EXPECT_EQ(result.exitCode, 3) << c.program;
    EXPECT_EQ(result.output, ReportLine(3, c.where)) << c.program;
    EXPECT_EQ(result.errors, c.errors);
  }
}

#ifndef _WIN32
// A break the run only notes (kalvex) or that ends it at once (listtrim) ends
// a run with the record as it ends one without.
TEST(Verbose, ABreakEndsTheRunAsWithoutTheRecord) {
  for (const char* program : {"kalvex", "listtrim"}) {
    testing_support::RunOptions options;
    options.breakPending = true;
    TempDir plain;
    Lay(plain);
    RunResult expected = RunProgram(ProgramPath(program), {plain.path(), "1", "4"}, options);
    TempDir dir;
    Lay(dir);
    RunResult verbose = RunProgram(ProgramPath(program), {"-v", dir.path(), "1", "4"}, options);
    EXPECT_EQ(expected.exitCode, 255) << program;
    EXPECT_EQ(verbose.exitCode, 255) << program;
    EXPECT_EQ(dir.Contents(), plain.Contents()) << program;
  }
}
#endif

#ifndef _WIN32
// Wherever the record cannot be written, the run makes the same changes and
// ends with the same code as a run without it: a closed pipe, a full device,
// standard output (and error) closed, so that the run's own files would take
// their descriptors.
TEST(Verbose, AnUnwritableRecordChangesNothingOfTheRun) {
  struct Where {
    const char* what;
    bool closedPipe;
    std::string redirect;
  };
  const Where wheres[] = {
      {"a closed pipe", true, ""},
      {"a full device", false, ">/dev/full 2>/dev/full"},
      {"standard output closed", false, ">&-"},
      {"both closed", false, ">&- 2>&-"},
      {"all three closed", false, "<&- >&- 2>&-"},
  };
  struct Run {
    std::string program;
    std::vector<std::string> args;  // the directory goes first
    int companions;
  };
  const Run runs[] = {
      {"listtrim", {}, 11},
      {"listtrim", {}, 6},  // ends with 2 at QUELTA7.DAT
      {"kalvex", {"1", "4"}, 11},
      {"kalvex", {"3", "9"}, 11},  // ends with 2 at kalvex6.msg
  };
  for (const Run& run : runs) {
    TempDir plain;
    Lay(plain, run.companions);
    std::vector<std::string> args = {plain.path()};
    args.insert(args.end(), run.args.begin(), run.args.end());
    RunResult expected = RunProgram(ProgramPath(run.program), args);
    for (const Where& where : wheres) {
      TempDir dir;
      Lay(dir, run.companions);
      testing_support::RunOptions options;
      options.stdoutClosedPipe = where.closedPipe;
      if (!where.redirect.empty())
        options.wrapper = {"sh", "-c", "exec \"$0\" \"$@\" " + where.redirect};
      std::vector<std::string> verbose = {"-v", dir.path()};
      verbose.insert(verbose.end(), run.args.begin(), run.args.end());
      RunResult result = RunProgram(ProgramPath(run.program), verbose, options);
      EXPECT_EQ(result.signal, 0) << run.program << ", " << where.what;
      EXPECT_EQ(result.exitCode, expected.exitCode) << run.program << ", " << where.what;
      EXPECT_EQ(dir.Contents(), plain.Contents()) << run.program << ", " << where.what;
    }
  }
}
#endif

}  // namespace
