// Drive letters end to end: a directory argument with a drive prefix reaches
// the drive, in either letter case; a drive prefix alone keeps that drive's
// current directory; a path relative to a drive's current directory is
// resolved there. (A drive that does not exist is in the programs' own tests.)
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

using testing_support::ProgramPath;
using testing_support::ReportLine;
using testing_support::RunOptions;
using testing_support::RunProgram;
using testing_support::TempDir;

std::string Rumor(int n) {
  return "kalvex" + std::to_string(n) + ".msg";
}

void LaySeries(const TempDir& dir, int first, int last) {
  for (int n = first; n <= last; ++n) dir.Write(Rumor(n), "rumor " + std::to_string(n));
}

// The series 0..5 after kalvex 2 5: 0, 1, and 3..5 moved down to 2..4.
std::map<std::string, std::string> AfterPurgeOf2() {
  return {{Rumor(0), "rumor 0"},
          {Rumor(1), "rumor 1"},
          {Rumor(2), "rumor 3"},
          {Rumor(3), "rumor 4"},
          {Rumor(4), "rumor 5"}};
}

std::string WithLowerCaseDrive(std::string path) {
  if (path.size() >= 2 && path[1] == ':' && path[0] >= 'A' && path[0] <= 'Z') path[0] += 'a' - 'A';
  return path;
}

TEST(WindowsDrives, TheDirectoryIsReachedWithItsDriveInEitherCaseOrTheDriveAlone) {
  struct Case {
    const char* name;
    bool fromInside;  // the run starts in the directory itself
    std::string (*argument)(const std::string& dir);
  };
  const Case cases[] = {
      {"drive and path", false, [](const std::string& dir) { return dir; }},
      {"lower-case drive letter", false,
       [](const std::string& dir) { return WithLowerCaseDrive(dir); }},
      {"the drive alone keeps its directory", true,
       [](const std::string& dir) { return dir.substr(0, 2); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(dir.path()[1], ':') << "the temporary folder has no drive letter: " << dir.path();
    LaySeries(dir, 0, 5);
    RunOptions options;
    if (c.fromInside) options.workingDirectory = dir.path();
    auto result = RunProgram(ProgramPath("kalvex"), {c.argument(dir.path()), "2", "5"}, options);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(dir.Contents(), AfterPurgeOf2());
  }
}

TEST(WindowsDrives, APathAfterTheDriveAloneIsTakenFromThatDrivesCurrentDirectory) {
  TempDir dir;
  dir.Write("ZORBAVEN.DAT", "header\r\nfirst\r\nsecond\r\n");
  for (int k = 1; k <= 11; ++k) dir.Write("QUELTA" + std::to_string(k) + ".DAT", "");
  // The run starts one level up, on the same drive, and names "X:leaf".
  std::string parent = dir.path().substr(0, dir.path().find_last_of('\\'));
  std::string leaf = dir.path().substr(dir.path().find_last_of('\\') + 1);
  RunOptions options;
  options.workingDirectory = parent;
  auto result = RunProgram(ProgramPath("listtrim"), {dir.path().substr(0, 2) + leaf}, options);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, "");
  std::string expected = "header\r\nsecond\r\n";
  for (int line = 3; line <= 11; ++line) expected += "\r\n";
  EXPECT_EQ(dir.Read("ZORBAVEN.DAT"), expected);
}

TEST(WindowsDrives, AMissingDirectoryOnAnExistingDriveIs3) {
  TempDir dir;
  LaySeries(dir, 0, 5);
  const auto before = dir.Contents();
  for (const std::string& argument : {dir.path().substr(0, 2) + "\\no-such-folder\\text",
                                      WithLowerCaseDrive(dir.path()) + "\\absent"}) {
    SCOPED_TRACE(argument);
    auto result = RunProgram(ProgramPath("kalvex"), {argument, "2", "5"});
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.output, ReportLine(3, site::kChangeDir));
    EXPECT_EQ(dir.Contents(), before);
  }
}

}  // namespace
