// The entries of the directory a run works in, as the run keeps them.
//
// A run reads the directory once, the first time a name must be matched
// without regard to case, and keeps its entries. What another program changes
// afterwards is seen wherever stale entries would make a step fail: strace
// holds kalvex for a moment right after its first rename, and in that moment
// the test changes the directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/reliability/traced_run.h"
#include "tests/support/run_program.h"

namespace {

using testing_support::ProgramPath;
using testing_support::ReportLine;
using testing_support::TempDir;
using Listing = std::map<std::string, std::string>;

std::string Rumor(int n) { return "rumor " + std::to_string(n) + "\r\n"; }

// Holds the end of the purge's first rename: renameat2, or the unlink that
// ends a link-and-unlink rename where the host uses only generic calls (the
// first unlink is the deletion).
const std::vector<std::string> kHoldFirstRename = {"renameat2:delay_exit=400000:when=1",
                                                   "unlinkat:delay_exit=400000:when=2"};

struct Case {
  const char* name;
  Listing before;      // kalvex <dir> 0 3 runs on these
  const char* change;  // made after the first rename: "+name" creates, "-name" removes
  int exitCode;
  Listing after;
};

const Case kCases[] = {
    // The second rename's source is not among the entries read at the start.
    {"SourceCreatedJustBeforeItsStepIsFound",
     {{"kalvex0.msg", Rumor(0)}, {"kalvex1.msg", Rumor(1)}, {"kalvex3.msg", Rumor(3)}},
     "+KALVEX2.MSG",
     0,
     // Rumor 3 takes the spelling of the name the late file freed.
     {{"kalvex0.msg", Rumor(1)}, {"kalvex1.msg", "late"}, {"KALVEX2.MSG", Rumor(3)}}},
    // The kept entries still hold a variant of the second rename's new name.
    {"VariantRemovedNoLongerBlocks",
     {{"kalvex0.msg", Rumor(0)},
      {"kalvex1.msg", Rumor(1)},
      {"Kalvex1.msg", "stray"},
      {"kalvex2.msg", Rumor(2)},
      {"kalvex3.msg", Rumor(3)}},
     "-Kalvex1.msg",
     0,
     {{"kalvex0.msg", Rumor(1)}, {"kalvex1.msg", Rumor(2)}, {"kalvex2.msg", Rumor(3)}}},
    // Whatever the kept entries say, the rename never replaces.
    {"ExactNewNameCreatedIsRefused",
     {{"kalvex0.msg", Rumor(0)},
      {"kalvex1.msg", Rumor(1)},
      {"kalvex2.msg", Rumor(2)},
      {"kalvex3.msg", Rumor(3)}},
     "+kalvex1.msg",
     5,
     {{"kalvex0.msg", Rumor(1)},
      {"kalvex1.msg", "late"},
      {"kalvex2.msg", Rumor(2)},
      {"kalvex3.msg", Rumor(3)}}},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class OutsideChange : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (std::string why = traced_run::WhyNoStrace(); !why.empty()) GTEST_SKIP() << why;
    // tmpfs, as the purge benchmark uses, where there is one.
    if (access("/dev/shm", W_OK | X_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
  }
};

TEST_P(OutsideChange, IsSeenWhereStaleEntriesWouldFailAStep) {
  const Case& c = GetParam();
  TempDir dir;
  TempDir scratch;
  for (const auto& [name, bytes] : c.before) dir.Write(name, bytes);
  traced_run::Result result;
  std::thread purge([&] {
    result = traced_run::Run(ProgramPath("kalvex"), {dir.path(), "0", "3"}, kHoldFirstRename,
                             scratch.path());
  });
  // The first rename is done when kalvex1.msg holds rumor 1 no more; strace
  // holds the purge for 400 ms from then.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto firstRenamePending = [&] {
    try {
      return dir.Read("kalvex1.msg") == Rumor(1);
    } catch (const std::runtime_error&) {
      return false;  // renamed away between two looks
    }
  };
  while (firstRenamePending() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  const std::string name = c.change + 1;
  if (c.change[0] == '+')
    dir.Write(name, "late");
  else
    unlink((dir / name).c_str());
  purge.join();

  EXPECT_EQ(result.exitCode, c.exitCode);
  EXPECT_EQ(result.output, c.exitCode == 0 ? "" : ReportLine(c.exitCode, site::kRenameFile));
  EXPECT_EQ(dir.Contents(), c.after);
}

INSTANTIATE_TEST_SUITE_P(Purge, OutsideChange, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// A file system that refuses the no-replace flag (ENOTSUP, which strace
// names EOPNOTSUPP, as some network and FUSE ones do) gets the generic rename: the same purge, the
// same result.
TEST(NoReplaceRename, ARefusedFlagFallsBackToTheGenericRename) {
  if (std::string why = traced_run::WhyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  TempDir scratch;
  for (int n = 0; n <= 5; ++n) dir.Write("KALVEX" + std::to_string(n) + ".MSG", Rumor(n));
  dir.Write("kalvex9.msg", Rumor(9));
  traced_run::Result result = traced_run::Run(ProgramPath("kalvex"), {dir.path(), "1", "5"},
                                              "renameat2:error=EOPNOTSUPP", scratch.path());
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(dir.Contents(), (Listing{{"KALVEX0.MSG", Rumor(0)},
                                     {"KALVEX1.MSG", Rumor(2)},
                                     {"KALVEX2.MSG", Rumor(3)},
                                     {"KALVEX3.MSG", Rumor(4)},
                                     {"KALVEX4.MSG", Rumor(5)},
                                     {"kalvex9.msg", Rumor(9)}}));
}

TEST(KeptEntries, APurgeReadsTheDirectoryOnce) {
  if (std::string why = traced_run::WhyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  if (access("/dev/shm", W_OK | X_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
  TempDir dir;
  TempDir scratch;
  // Upper-case names, as an emulator writes them: every rename matches both
  // of its names without regard to case.
  for (int n = 0; n <= 255; ++n) dir.Write("KALVEX" + std::to_string(n) + ".MSG", Rumor(n));
  for (int n = 0; n < 500; ++n) dir.Write("note" + std::to_string(n) + ".txt", "");
  traced_run::Result result =
      traced_run::Run(ProgramPath("kalvex"), {dir.path(), "0", "255"}, "", scratch.path());
  ASSERT_EQ(result.exitCode, 0);
  int reads = 0;
  int renames = 0;
  int syncs = 0;
  // The entries are read through a descriptor of "." of their own: a read is
  // one such descriptor that getdents64 lists (the sync at the end opens
  // another, and reads nothing through it).
  std::set<long long> opened;
  for (const traced_run::Call& call : traced_run::ParseTrace(result.trace)) {
    if (call.name == "openat" && !call.strings.empty() && call.strings[0] == "." &&
        call.args.find("O_DIRECTORY") != std::string::npos && call.result >= 0)
      opened.insert(call.result);
    if (call.name == "getdents64") reads += opened.erase(call.fd) != 0;
    if (call.name == "close") opened.erase(call.fd);
    renames += call.name == "renameat2" || call.name == "linkat";
    syncs += call.name == "fsync";
  }
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(syncs, 1);
  EXPECT_EQ(renames, 255);
  EXPECT_EQ(dir.Read("KALVEX254.MSG"), Rumor(255));
}

}  // namespace
