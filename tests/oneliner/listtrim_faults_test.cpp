// listtrim against real faults of the file system: a full medium, a file-size
// limit and a read-only mount. The media are made inside a private mount
// namespace (unshare -m), so they vanish with the process that made them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/mount_namespace.h"
#include "tests/support/run_program.h"

namespace {

using testing_support::Around;
using testing_support::MediumKind;
using testing_support::OnMedium;
using testing_support::ProgramPath;
using testing_support::ReportLine;
using testing_support::RunOnMedium;
using testing_support::RunOptions;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::WhyNoPrivateMounts;
using Listing = std::map<std::string, std::string>;

// The files of a one-liner directory with the given list.
Listing DirectoryWith(const std::string& list) {
  Listing files{{"ZORBAVEN.DAT", list}};
  for (int k = 1; k <= 11; ++k)
    files["QUELTA" + std::to_string(k) + ".DAT"] = "companion " + std::to_string(k);
  return files;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

TEST(ListtrimFaults, AFullMediumFailsTheTemporarysWriteWith101) {
  if (std::string why = WhyNoPrivateMounts(); !why.empty()) GTEST_SKIP() << why;
  // Where the first 128-byte block of the temporary fills decides which check
  // meets the full medium.
  struct Case {
    const char* what;
    std::string list;
    FailureLocation where;
  };
  const std::string longLine(200, 'l');
  const Case cases[] = {
      {"line 1 fills the first block", Lines({longLine, "entry 1", "entry 2"}),
       site::kWriteFirstLine},
      {"line 3 fills the first block", Lines({"head", "entry 1", longLine}),
       site::kWriteCarriedLine},
      {"the whole list waits for the close", Lines({"head", "entry 1", "entry 2"}),
       site::kCloseTemporary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A file that fills the medium, removed again before the files are read.
    Around around;
    around.before = "cat /dev/zero > \"$m\"/FILLER 2>/dev/null";
    around.after = "rm -f \"$m\"/FILLER";
    OnMedium o = RunOnMedium(MediumKind::kSmallTmpfs, ProgramPath("listtrim"), {},
                             DirectoryWith(c.list), around);
    if (!o.skip.empty()) GTEST_SKIP() << o.skip;
    EXPECT_EQ(o.result.exitCode, 101);
    EXPECT_EQ(o.result.output, ReportLine(101, c.where));
    EXPECT_EQ(o.result.errors, "");
    Listing expected = DirectoryWith(c.list);
    expected["zoRbaven.tmp"] = "";  // created, but nothing reached it
    EXPECT_EQ(o.after, expected);
  }
}

// A file-size limit (ulimit -f) smaller than the new list: the write beyond
// it fails with 101 like a full medium, where SIGXFSZ would otherwise end the
// run without a word. Needs neither root nor a mount.
TEST(ListtrimFaults, AFileSizeLimitFailsTheTemporarysWriteWith101) {
  if (access("/usr/bin/prlimit", X_OK) != 0 && access("/bin/prlimit", X_OK) != 0)
    GTEST_SKIP() << "prlimit (util-linux) is not installed";
  struct Case {
    const char* what;
    std::string list;
    int limit;  // bytes the temporary may hold
    FailureLocation where;
    std::string temporary;  // what reached it
  };
  const std::string longLine(200, 'l');
  const std::string block1 = longLine.substr(0, 128);
  const Case cases[] = {
      {"no byte, line 1 fills the first block", Lines({longLine, "entry 1", "entry 2"}), 0,
       site::kWriteFirstLine, ""},
      {"no byte, line 3 fills the first block", Lines({"head", "entry 1", longLine}), 0,
       site::kWriteCarriedLine, ""},
      {"no byte, the whole list waits for the close", Lines({"head", "entry 1", "entry 2"}), 0,
       site::kCloseTemporary, ""},
      {"a part of the second block", Lines({longLine, "entry 1", longLine, longLine}), 200,
       site::kWriteCarriedLine, (longLine + "\r\n" + longLine).substr(0, 200)},
      {"the last bytes at the close", Lines({longLine, "entry 1", "entry 2"}), 128,
       site::kCloseTemporary, block1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    for (const auto& [name, bytes] : DirectoryWith(c.list)) dir.Write(name, bytes);
    Listing expected = dir.Contents();
    expected["zoRbaven.tmp"] = c.temporary;
    RunOptions options;
    options.wrapper = {"prlimit", "--fsize=" + std::to_string(c.limit)};
    RunResult result = RunProgram(ProgramPath("listtrim"), {dir.path()}, options);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitCode, 101);
    EXPECT_EQ(result.output, ReportLine(101, c.where));
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(dir.Contents(), expected);
  }
}

TEST(ListtrimFaults, AReadOnlyMountFailsTheTemporarysCreateWith150) {
  if (std::string why = WhyNoPrivateMounts(); !why.empty()) GTEST_SKIP() << why;
  const Listing files = DirectoryWith(Lines({"head", "entry 1", "entry 2"}));
  // A dry run foretells it, with the step's error line.
  struct Case {
    std::vector<std::string> args;
    const char* errors;
  };
  const Case cases[] = {
      {{}, ""},
      {{"--dry-run"}, "listtrim: cannot create 'zoRbaven.tmp': Read-only file system\n"},
  };
  for (const Case& c : cases) {
    OnMedium o = RunOnMedium(MediumKind::kReadOnlyBind, ProgramPath("listtrim"), c.args, files);
    if (!o.skip.empty()) GTEST_SKIP() << o.skip;
    EXPECT_EQ(o.result.exitCode, 150);
    EXPECT_EQ(o.result.output, ReportLine(150, site::kCreateTemporary));
    EXPECT_EQ(o.result.errors, c.errors);
    EXPECT_EQ(o.after, files);
  }
}

}  // namespace
