// The core's routines with rules of their own: the failure report line, word
// splitting, series names and the downward renumbering.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/command_line.h"
#include "core/file_ops.h"
#include "core/run.h"
#include "core/series.h"
#include "host/host.h"
#include "tests/support/in_temp_dir.h"
#include "tests/support/run_program.h"

namespace {

// ---- Failure report line ------------------------------------------------------

struct ReportCase {
  FailureCode code;
  FailureLocation where;
  const char* line;
};

TEST(FailureReport, ThreeDigitCodeAndUpperCaseHexWithLeadingZeros) {
  const ReportCase cases[] = {
      {2, {0x0001, 0x0010}, "Runtime error 002 at 0001:0010.\r\n"},
      {15, {0x0002, 0x00AB}, "Runtime error 015 at 0002:00AB.\r\n"},
      {101, {0x0000, 0x0000}, "Runtime error 101 at 0000:0000.\r\n"},
      {255, {0xBEEF, 0x0F0A}, "Runtime error 255 at BEEF:0F0A.\r\n"},
      {162, {0xFFFF, 0xc0de}, "Runtime error 162 at FFFF:C0DE.\r\n"},
  };
  for (const ReportCase& c : cases) {
    char line[33];
    FormatFailureReport(c.code, c.where, line);
    EXPECT_EQ(std::string(line, sizeof line), c.line) << "code " << c.code;
  }
}

// ---- Words of the command line --------------------------------------------------

struct WordCase {
  std::string text;
  std::size_t k;
  std::string word;
};

TEST(CommandWords, ControlBytesSeparateAndQuotesAreOrdinary) {
  const WordCase cases[] = {
      {"c:\\telegard\\text 0 10", 1, "c:\\telegard\\text"},
      {"c:\\telegard\\text 0 10", 3, "10"},
      {"a b", 3, ""},
      {"", 1, ""},
      {" \t\r\n ", 1, ""},
      {std::string("\x01 a\x1F"
                   "b\x20",
                   5),
       2, "b"},
      {std::string("a\0b", 3), 2, "b"},
      {"\"my dir\" x", 1, "\"my"},
      {"\"my dir\" x", 2, "dir\""},
      {"'a' \\ b", 2, "\\"},
      {"a\x7F\x80\xFF"
       "b c",
       1,
       "a\x7F\x80\xFF"
       "b"},
      {"!~", 1, "!~"},
  };
  for (const WordCase& c : cases)
    EXPECT_EQ(WordOf(c.text, c.k), c.word) << "word " << c.k << " of \"" << c.text << "\"";
}

// Options stand anywhere among the words and never count as arguments;
// number-shaped words and "-" alone are arguments wherever they stand; the
// first "--" ends the options and is no argument.
TEST(CommandWords, OptionsAreLeftOutOfTheArguments) {
  constexpr unsigned kAll =
      kOptionHelp | kOptionVersion | kOptionDryRun | kOptionVerbose | kOptionDue;
  struct Case {
    std::string text;
    unsigned given;
    std::string unknown;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"dir 3 5", 0, "", {"dir", "3", "5"}},
      {"--help", kOptionHelp, "", {}},
      {"--dry-run dir 3 5", kOptionDryRun, "", {"dir", "3", "5"}},
      {"dir -n 3 5", kOptionDryRun, "", {"dir", "3", "5"}},
      {"dir 3 5 --verbose", kOptionVerbose, "", {"dir", "3", "5"}},
      {"-nv dir", kOptionDryRun | kOptionVerbose, "", {"dir"}},
      {"-v --due -n dir", kOptionDryRun | kOptionVerbose | kOptionDue, "", {"dir"}},
      {"--version --help", kOptionHelp | kOptionVersion, "", {}},
      // Number-shaped words keep their meaning, whatever their value.
      {"dir -0 3", 0, "", {"dir", "-0", "3"}},
      {"dir -5 +5 -$FF -$ff", 0, "", {"dir", "-5", "+5", "-$FF", "-$ff"}},
      {"dir -99999999999 3", 0, "", {"dir", "-99999999999", "3"}},
      {"- 5", 0, "", {"-", "5"}},
      {"dir - -v", kOptionVerbose, "", {"dir", "-"}},
      // After "--" nothing is an option; a second "--" is an argument.
      {"-- --help -v", 0, "", {"--help", "-v"}},
      {"-v -- -x -- 3", kOptionVerbose, "", {"-x", "--", "3"}},
      {"dir -- 3 5", 0, "", {"dir", "3", "5"}},
      // Unknown: the first word that names no option.
      {"dir --bogus 3", 0, "--bogus", {"dir", "3"}},
      {"-x --help", 0, "-x", {}},
      {"-nx", 0, "-nx", {}},
      {"-5x", 0, "-5x", {}},
      {"-$", 0, "-$", {}},
      {"-$G1", 0, "-$G1", {}},
      {"---", 0, "---", {}},
      {"--help=1", 0, "--help=1", {}},
      {"--HELP", 0, "--HELP", {}},
      {"--dry", 0, "--dry", {}},
  };
  for (const Case& c : cases) {
    Options options = OptionsOf(c.text, kAll);
    if (c.unknown.empty()) {
      EXPECT_EQ(options.given, c.given) << c.text;
    }
    EXPECT_EQ(options.unknown, c.unknown) << c.text;
    for (std::size_t k = 1; k <= c.arguments.size() + 1; ++k) {
      std::string expected = k <= c.arguments.size() ? c.arguments[k - 1] : "";
      EXPECT_EQ(ArgumentOf(c.text, k), expected) << "argument " << k << " of \"" << c.text << "\"";
    }
  }
  // An option the program does not take is unknown to it.
  EXPECT_EQ(OptionsOf("dir --due", kOptionHelp | kOptionVersion).unknown, "--due");
  EXPECT_EQ(OptionsOf("-v", kOptionHelp).unknown, "-v");
}

// On Windows the tail is the raw command line instead (tests/windows).
#ifndef _WIN32
TEST(CommandWords, ArgumentsAreJoinedWithBlanksAndSplitAgain) {
  std::string longWord(300, 'w');
  std::string farWord = std::string(150, 'f');
  std::vector<std::string> words = {"prog", "one two", "", "\tthree", farWord, "four", longWord};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  host::BindProcess(static_cast<int>(words.size()), argv.data());

  EXPECT_EQ(Argument(1).View(), "one");
  EXPECT_EQ(Argument(2).View(), "two");
  EXPECT_EQ(Argument(3).View(), "three");
  EXPECT_EQ(Argument(4).View(), farWord);
  // Past the old 127-byte command tail: there is no cap on the tail.
  EXPECT_EQ(Argument(5).View(), "four");
  // A word longer than a short string keeps its first 255 bytes.
  EXPECT_EQ(Argument(6).View(), std::string(255, 'w'));
  EXPECT_EQ(Argument(7).View(), "");
}
#endif

// ---- Series -----------------------------------------------------------------------

TEST(SeriesName, PlainDecimalWithoutPaddingInTheGivenCase) {
  struct Case {
    const char* prefix;
    unsigned n;
    const char* extension;
    const char* name;
  };
  const Case cases[] = {
      {"kalvex", 0, ".msg", "kalvex0.msg"},     {"kalvex", 5, ".msg", "kalvex5.msg"},
      {"kalvex", 10, ".msg", "kalvex10.msg"},   {"kalvex", 100, ".msg", "kalvex100.msg"},
      {"kalvex", 255, ".msg", "kalvex255.msg"}, {"QUELTA", 1, ".DAT", "QUELTA1.DAT"},
      {"QUELTA", 11, ".DAT", "QUELTA11.DAT"},
  };
  for (const Case& c : cases) EXPECT_EQ(SeriesName(c.prefix, c.n, c.extension).View(), c.name);
}

TEST(SpelledAsFreed, TheFreedSpellingOnlyForACaseVariantOfIt) {
  struct Case {
    const char* newName;
    const char* freed;
    const char* spelled;
  };
  const Case cases[] = {
      {"kalvex2.msg", "KALVEX2.MSG", "KALVEX2.MSG"},
      {"ZORBAVEN.DAT", "zorbaven.dat", "zorbaven.dat"},
      {"kalvex7.msg", "kalvex07.msg", "kalvex7.msg"},
      {"kalvex7.msg", "", "kalvex7.msg"},
      // Only ASCII letters fold.
      {"\xE4.dat", "\xC4.DAT", "\xE4.dat"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SpelledAsFreed(c.newName, FileName(c.freed)), c.spelled) << c.newName;
}

// Renumbering on real files. A rename that fails ends the process, so every
// run happens in a child whose exit code tells how it ended. The child must
// share the parent's directory and descriptors, as a forked one does: not so on
// Windows, where a death test starts the test program anew.
#ifndef _WIN32
class ShiftSeriesDownTest : public testing_support::InTempDir {
 protected:
  void Members(std::initializer_list<unsigned> numbers) {
    for (unsigned n : numbers) dir_.Write(Name(n), "rumor " + std::to_string(n));
  }
  static std::string Name(unsigned n) { return "kalvex" + std::to_string(n) + ".msg"; }

  // Runs the renumbering with the name holders kalvex uses; the report line,
  // if any, goes to the file "report".
  // freedBefore: the name the step before freed, as the directory spelled it.
  static void Shift(unsigned first, std::uint8_t last, const char* freedBefore = "") {
    int report = open("report", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(report, STDOUT_FILENO);
    ShortString<15> oldName;
    ShortString<15> newName;
    FileName freed(freedBefore);
    ShiftSeriesDown("kalvex", ".msg", first, last, oldName, newName, freed);
    std::_Exit(0);
  }

  std::map<std::string, std::string> Files() const {
    auto contents = dir_.Contents();
    contents.erase("report");
    return contents;
  }
};

TEST_F(ShiftSeriesDownTest, EmptyRunsTouchNoFile) {
  // No member exists, so any rename would end the child with 2.
  const unsigned bounds[][2] = {{5, 4}, {256, 255}, {1, 0}};
  for (const auto& b : bounds) {
    EXPECT_EXIT(Shift(b[0], static_cast<std::uint8_t>(b[1])), ::testing::ExitedWithCode(0), "")
        << "first " << b[0] << ", last " << b[1];
    EXPECT_EQ(dir_.Read("report"), "");
  }
}

TEST_F(ShiftSeriesDownTest, LastIs255StopsThereWithoutWrapping) {
  // With first = last = 255 exactly one rename happens. A counter that wrapped
  // would go on to member 0, which does not exist, and end with 2.
  Members({255});
  EXPECT_EXIT(Shift(255, 255), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(Files(), (std::map<std::string, std::string>{{Name(254), "rumor 255"}}));

  dir_.Write(Name(255), "rumor 255 again");
  EXPECT_EXIT(Shift(255, 255), ::testing::ExitedWithCode(5), "");
  EXPECT_EQ(dir_.Read("report"), testing_support::ReportLine(5, site::kRenameFile));
}

TEST_F(ShiftSeriesDownTest, AscendingOntoTheNamesJustVacated) {
  Members({0, 2, 3, 4, 10, 100});
  EXPECT_EXIT(Shift(2, 4), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(Files(), (std::map<std::string, std::string>{{Name(0), "rumor 0"},
                                                         {Name(1), "rumor 2"},
                                                         {Name(2), "rumor 3"},
                                                         {Name(3), "rumor 4"},
                                                         {Name(10), "rumor 10"},
                                                         {Name(100), "rumor 100"}}));
}

// Each rename onto the name just freed takes the spelling the directory gave
// it; the first, onto the deleted member, takes the deleted one's.
TEST_F(ShiftSeriesDownTest, EachRenameTakesTheSpellingOfTheNameJustFreed) {
  dir_.Write("KALVEX3.MSG", "rumor 3");
  dir_.Write("Kalvex4.msg", "rumor 4");
  dir_.Write("kalvex9.msg", "rumor 9");
  EXPECT_EXIT(Shift(3, 4, "KALVEX2.MSG"), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(Files(), (std::map<std::string, std::string>{{"KALVEX2.MSG", "rumor 3"},
                                                         {"KALVEX3.MSG", "rumor 4"},
                                                         {"kalvex9.msg", "rumor 9"}}));
  // A freed name that is no variant of the new one leaves it as built.
  EXPECT_EXIT(Shift(9, 9, "kalvex07.msg"), ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(dir_.Exists("kalvex8.msg"));
}

TEST_F(ShiftSeriesDownTest, AMissingMemberEndsTheRunWithTheMembersBelowMoved) {
  Members({2, 3, 5, 6});
  EXPECT_EXIT(Shift(2, 6), ::testing::ExitedWithCode(2), "");
  EXPECT_EQ(dir_.Read("report"), testing_support::ReportLine(2, site::kRenameFile));
  EXPECT_EQ(
      Files(),
      (std::map<std::string, std::string>{
          {Name(1), "rumor 2"}, {Name(2), "rumor 3"}, {Name(5), "rumor 5"}, {Name(6), "rumor 6"}}));
}
#endif

}  // namespace
