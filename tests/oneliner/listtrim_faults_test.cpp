// listtrim against real faults of the file system: a full medium and a
// read-only mount. The mounts are made inside a private mount namespace
// (unshare -m), so they vanish with the process that made them.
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

using testing_support::ProgramPath;
using testing_support::ReportLine;
using testing_support::RunOptions;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::StillMounted;
using testing_support::TempDir;
using testing_support::WhyNoMountNamespace;
using Listing = std::map<std::string, std::string>;

// The exit code of the wrapping script when it cannot mount.
constexpr int kCannotMount = 120;

// Why real faults cannot be made here, or empty when they can.
// Runs listtrim on directory, inside a new mount namespace, after script has
// set the mounts up; $0 is listtrim and $1 the directory.
RunResult ListtrimUnder(const std::string& script, const std::string& directory) {
  RunOptions options;
  options.wrapper = {"unshare", "-m", "sh", "-c", script};
  return RunProgram(ProgramPath("listtrim"), {directory}, options);
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

void PutDirectory(const TempDir& dir, const std::string& list) {
  dir.Write("ZORBAVEN.DAT", list);
  for (int k = 1; k <= 11; ++k)
    dir.Write("QUELTA" + std::to_string(k) + ".DAT", "companion " + std::to_string(k));
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

TEST(ListtrimFaults, AFullMediumFailsTheTemporarysWriteWith101) {
  if (std::string why = WhyNoMountNamespace(); !why.empty()) GTEST_SKIP() << why;
  // Where the first 128-byte block of the temporary fills decides which check
  // meets the full medium.
  struct Case {
    const char* what;
    std::string list;
    const char* where;
  };
  const std::string longLine(200, 'l');
  const Case cases[] = {
      {"line 1 fills the first block", Lines({longLine, "entry 1", "entry 2"}), "0002:0058"},
      {"line 3 fills the first block", Lines({"head", "entry 1", longLine}), "0002:0078"},
      {"the whole list waits for the close", Lines({"head", "entry 1", "entry 2"}), "0002:0080"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir seed;
    TempDir medium;
    TempDir after;
    PutDirectory(seed, c.list);
    // Mount a small tmpfs, copy the directory in, fill the medium, run, then
    // copy what the run left out to where the test can see it.
    std::string script =
        "mount -t tmpfs -o size=64k bbs-full \"$1\" || exit 120\n"
        "cp -p " + Quoted(seed.path()) + "/* \"$1\"/ || exit 121\n"
        "cat /dev/zero > \"$1\"/FILLER 2>/dev/null\n"
        "\"$0\" \"$1\"; rc=$?\n"
        "rm -f \"$1\"/FILLER\n"
        "cp -p \"$1\"/* " + Quoted(after.path()) + "/ || exit 122\n"
        "exit $rc\n";
    RunResult result = ListtrimUnder(script, medium.path());
    if (result.exitCode == kCannotMount) GTEST_SKIP() << "cannot mount a tmpfs here";
    EXPECT_EQ(result.exitCode, 101);
    EXPECT_EQ(result.output, ReportLine(101, c.where));
    EXPECT_EQ(result.errors, "");
    Listing expected = seed.Contents();
    expected["zoRbaven.tmp"] = "";  // created, but nothing reached it
    EXPECT_EQ(after.Contents(), expected);
    EXPECT_FALSE(StillMounted(medium.path()));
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
    const char* where;
    std::string temporary;  // what reached it
  };
  const std::string longLine(200, 'l');
  const std::string block1 = longLine.substr(0, 128);
  const Case cases[] = {
      {"no byte, line 1 fills the first block", Lines({longLine, "entry 1", "entry 2"}), 0,
       "0002:0058", ""},
      {"no byte, line 3 fills the first block", Lines({"head", "entry 1", longLine}), 0,
       "0002:0078", ""},
      {"no byte, the whole list waits for the close", Lines({"head", "entry 1", "entry 2"}), 0,
       "0002:0080", ""},
      {"a part of the second block", Lines({longLine, "entry 1", longLine, longLine}), 200,
       "0002:0078", (longLine + "\r\n" + longLine).substr(0, 200)},
      {"the last bytes at the close", Lines({longLine, "entry 1", "entry 2"}), 128, "0002:0080",
       block1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    PutDirectory(dir, c.list);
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
  if (std::string why = WhyNoMountNamespace(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  PutDirectory(dir, Lines({"head", "entry 1", "entry 2"}));
  const Listing before = dir.Contents();
  std::string script =
      "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" || exit 120\n"
      "exec \"$0\" \"$1\"\n";
  RunResult result = ListtrimUnder(script, dir.path());
  if (result.exitCode == kCannotMount) GTEST_SKIP() << "cannot bind-mount read-only here";
  EXPECT_EQ(result.exitCode, 150);
  EXPECT_EQ(result.output, ReportLine(150, "0002:0040"));
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(dir.Contents(), before);
  EXPECT_FALSE(StillMounted(dir.path()));
}

}  // namespace
