// The entries of the directory a run works in, as the run keeps them.
//
// A run reads the directory once, however many names it matches there. And
// when another program changes the directory between two renames of a purge,
// the purge sees the change as a fresh look at the directory would, whether it
// keeps the entries (watching the directory) or reads them for every rename:
// strace holds kalvex for a moment right after its first rename, and in that
// moment the test makes the change.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <map>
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

struct Case {
  const char* what;
  bool watched;   // false: the directory cannot be watched
  bool create;    // the change: create the stray entry, or remove it
  int exitCode;   // of the purge
  Listing after;  // the directory afterwards
};

// kalvex <dir> 0 3 on kalvex0.msg to kalvex3.msg. Its first rename is
// kalvex1.msg to kalvex0.msg; its second, kalvex2.msg to kalvex1.msg, must be
// refused exactly when a case variant of kalvex1.msg exists by then.
const Case kCases[] = {
    {"variant created, watched",
     true,
     true,
     5,
     {{"kalvex0.msg", Rumor(1)},
      {"KALVEX1.MSG", "stray"},
      {"kalvex2.msg", Rumor(2)},
      {"kalvex3.msg", Rumor(3)}}},
    {"variant created, read each time",
     false,
     true,
     5,
     {{"kalvex0.msg", Rumor(1)},
      {"KALVEX1.MSG", "stray"},
      {"kalvex2.msg", Rumor(2)},
      {"kalvex3.msg", Rumor(3)}}},
    {"variant removed, watched",
     true,
     false,
     0,
     {{"kalvex0.msg", Rumor(1)}, {"kalvex1.msg", Rumor(2)}, {"kalvex2.msg", Rumor(3)}}},
    {"variant removed, read each time",
     false,
     false,
     0,
     {{"kalvex0.msg", Rumor(1)}, {"kalvex1.msg", Rumor(2)}, {"kalvex2.msg", Rumor(3)}}},
};

class OutsideChange : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (std::string why = traced_run::WhyNoStrace(); !why.empty()) GTEST_SKIP() << why;
    // tmpfs, as the purge benchmark uses, where there is one.
    if (access("/dev/shm", W_OK | X_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
  }
};

TEST_P(OutsideChange, IsSeenByTheNextRename) {
  const Case& c = GetParam();
  TempDir dir;
  TempDir scratch;
  for (int n = 0; n <= 3; ++n) dir.Write("kalvex" + std::to_string(n) + ".msg", Rumor(n));
  // The stray entry to be removed is there from the start, in the name that
  // the second rename would otherwise be refused for.
  if (!c.create) dir.Write("Kalvex1.msg", "stray");

  std::vector<std::string> injects{"renameat2:delay_exit=400000:when=1"};
  if (!c.watched) injects.push_back("inotify_init1:error=EMFILE");
  traced_run::Result result;
  std::thread purge([&] {
    result =
        traced_run::Run(ProgramPath("kalvex"), {dir.path(), "0", "3"}, injects, scratch.path());
  });
  // The first rename is done when kalvex1.msg is gone; strace holds the purge
  // for 400 ms from then.
  struct stat status;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (lstat((dir / "kalvex1.msg").c_str(), &status) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  if (c.create)
    dir.Write("KALVEX1.MSG", "stray");
  else
    unlink((dir / "Kalvex1.msg").c_str());
  purge.join();

  EXPECT_EQ(result.exitCode, c.exitCode) << c.what;
  EXPECT_EQ(result.output, c.exitCode == 0 ? "" : ReportLine(c.exitCode, "0001:0020")) << c.what;
  EXPECT_EQ(dir.Contents(), c.after) << c.what;
}

void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

INSTANTIATE_TEST_SUITE_P(Purge, OutsideChange, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (const char* at = info.param.what; *at != '\0'; ++at)
                             if (std::isalnum(static_cast<unsigned char>(*at))) name += *at;
                           return name;
                         });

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
  for (const traced_run::Call& call : traced_run::ParseTrace(result.trace)) {
    reads += call.name == "openat" && call.args.find("O_DIRECTORY") != std::string::npos;
    renames += call.name == "renameat2";
  }
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(renames, 255);
  EXPECT_EQ(dir.Read("kalvex254.msg"), Rumor(255));
}

}  // namespace
