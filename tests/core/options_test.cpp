// The options of both programs, end to end: --help, --version, unknown
// options, and words that look like options but keep their old meaning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

using testing_support::ProgramPath;
using testing_support::ReportLine;
using testing_support::RunOptions;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::TempDir;

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  EXPECT_EQ(line, "") << "the text ends with a line end";
  return lines;
}

RunOptions InDir(const TempDir& dir) {
  RunOptions options;
  options.workingDirectory = dir.path();
  return options;
}

// A directory a run must not touch, with one file of each program.
void Populate(const TempDir& dir) {
  dir.Write("kalvex3.msg", "rumor 3\r\n");
  dir.Write("kalvex4.msg", "rumor 4\r\n");
  dir.Write("ZORBAVEN.DAT", "header\r\nentry 1\r\n");
  dir.Write("QUELTA1.DAT", "companion 1");
}

TEST(Options, HelpIsPlainTextOnStandardOutputOfAtMost24Lines) {
  for (std::string program : {"kalvex", "listtrim"}) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                                 {"dir", "3", "--help", "4"},
                                                 {"--version", "--help"}}) {
      TempDir dir;
      Populate(dir);
      auto before = dir.Contents();
      RunResult result = RunProgram(ProgramPath(program), args, InDir(dir));
      EXPECT_EQ(result.exitCode, 0) << program;
      EXPECT_EQ(result.errors, "");
      std::vector<std::string> lines = LinesOf(result.output);
      EXPECT_LE(lines.size(), 24u);
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines[0].rfind("Usage: " + program + " ", 0), 0u) << lines[0];
      for (const std::string& line : lines) {
        EXPECT_LE(line.size(), 79u) << line;
        for (char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "a byte outside printable ASCII";
      }
      for (const char* option : {"--help", "--version", "--"})
        EXPECT_NE(result.output.find(option), std::string::npos) << option;
      EXPECT_NE(result.output.find("man " + program), std::string::npos);
      EXPECT_EQ(dir.Contents(), before);
    }
  }
}

TEST(Options, VersionNamesTheProjectsVersion) {
  for (std::string program : {"kalvex", "listtrim"}) {
    RunResult result = RunProgram(ProgramPath(program), {"--version"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.errors, "");
    std::vector<std::string> lines = LinesOf(result.output);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], program + " (bbs-text-tools) " BBS_VERSION);
    EXPECT_NE(lines[1].find("MIT"), std::string::npos);
  }
}

// An unknown option, wherever it stands, ends the run with 64 and one line on
// standard error naming it and --help; nothing is touched, even where the
// other words would make a run.
TEST(Options, AnUnknownOptionIs64AndTouchesNothing) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string word;
    std::string shown = {};  // as the line shows it, when not as typed
  };
  const Case cases[] = {
      {"kalvex", {"--bogus", ".", "3", "4"}, "--bogus"},
      {"kalvex", {".", "3", "-x", "4"}, "-x"},
      {"kalvex", {".", "3", "4", "-5x"}, "-5x"},
      {"kalvex", {".", "3", "4", "--due"}, "--due"},
      {"kalvex", {"-$", ".", "3", "4"}, "-$"},
      {"kalvex", {"--help=1"}, "--help=1"},
      {"listtrim", {"-q"}, "-q"},
      {"listtrim", {".", "--dryrun"}, "--dryrun"},
      {"listtrim", {"-h", "."}, "-h"},
      {"listtrim", {"---", "--help"}, "---"},
      // Bytes beyond ASCII (0x9B is a terminal's CSI) are shown, never sent.
      {"listtrim", {"-\xff\x9b[2J"}, "-\xff\x9b[2J", "-\\xFF\\x9B[2J"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Populate(dir);
    auto before = dir.Contents();
    RunResult result = RunProgram(ProgramPath(c.program), c.args, InDir(dir));
    EXPECT_EQ(result.exitCode, 64) << c.word;
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, c.program + ": unknown option '" +
                                 (c.shown.empty() ? c.word : c.shown) + "'; try '" + c.program +
                                 " --help'\n");
    EXPECT_EQ(dir.Contents(), before);
  }
}

// Number-shaped words and "-" alone are never options; after "--" no word is.
TEST(Options, WordsThatAreNoOptionsKeepTheirMeaning) {
  {
    // -0 is a number: kalvex-0.msg is the file it names.
    TempDir dir;
    dir.Write("kalvex-0.msg", "x");
    dir.Write("kalvex1.msg", "rumor 1");
    RunResult result = RunProgram(ProgramPath("kalvex"), {dir.path(), "-0", "1"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_FALSE(dir.Exists("kalvex-0.msg"));
    EXPECT_EQ(dir.Read("kalvex0.msg"), "rumor 1");
  }
  {
    TempDir dir;
    Populate(dir);
    auto before = dir.Contents();
    RunResult result = RunProgram(ProgramPath("kalvex"), {dir.path(), "-0", "3"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.output, ReportLine(2, site::kEraseFile));
    EXPECT_EQ(dir.Contents(), before);
  }
  {
    // "-" is an argument: two of them, so the usage screen (no terminal here).
    TempDir dir;
    Populate(dir);
    auto before = dir.Contents();
    RunResult result = RunProgram(ProgramPath("kalvex"), {"-", "5"}, InDir(dir));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(dir.Contents(), before);
  }
  {
    // After "--" a word beginning with "-" is the directory.
    TempDir dir;
    Populate(dir);
    RunResult result = RunProgram(ProgramPath("listtrim"), {"--", "--help"}, InDir(dir));
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.output, ReportLine(3, site::kChangeDir));
  }
  {
    TempDir dir;
    Populate(dir);
    RunResult result = RunProgram(ProgramPath("kalvex"), {"--", dir.path(), "3", "4"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_FALSE(dir.Exists("kalvex4.msg"));
    EXPECT_EQ(dir.Read("kalvex3.msg"), "rumor 4\r\n");
  }
}

#ifdef _WIN32
TEST(Options, SlashQuestionMarkIsHelpOnWindows) {
  for (std::string program : {"kalvex", "listtrim"}) {
    RunResult result = RunProgram(ProgramPath(program), {"/?"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output.rfind("Usage: " + program + " ", 0), 0u);
    // After "--" it is an argument like any other.
    result = RunProgram(ProgramPath(program), {"--", "/?", "1", "2"});
    EXPECT_NE(result.exitCode, 0);
  }
}
#endif

}  // namespace
