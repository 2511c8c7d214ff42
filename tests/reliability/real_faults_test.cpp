// Both programs against real faults of real file systems: a medium that fills
// part-way through the temporary, a read-only mount, an ext4 file system shut
// down before and during a run, immutable files, and a descriptor limit too
// low to open the list. Mounts are made as root inside a private mount
// namespace (unshare -m) on a fresh ext4 image, so nothing stays mounted.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/reliability/line_rules.h"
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
using testing_support::WhyNoMountNamespace;
using Listing = std::map<std::string, std::string>;

std::string WhyNoMounts() {
  if (std::string why = WhyNoMountNamespace(); !why.empty()) return why;
  if (RunProgram("sh", {"-c", "command -v mkfs.ext4 chattr"}).exitCode != 0)
    return "e2fsprogs (mkfs.ext4, chattr) is not installed";
  return "";
}

// Runs program on files placed on a fresh ext4 image (1 KiB blocks, nothing
// reserved), mounted in a mount namespace of its own; "$tool" is the
// shut-down tool.
OnMedium OnImage(const std::string& program, const std::vector<std::string>& args,
                 const Listing& files, Around around) {
  around.tool = ProgramPath("shut_down_fs");
  return RunOnMedium(MediumKind::kExt4Image, ProgramPath(program), args, files, around);
}

// ---- Directories --------------------------------------------------------------

std::string Companion(int n) { return "QUELTA" + std::to_string(n) + ".DAT"; }
std::string Member(int n) { return "kalvex" + std::to_string(n) + ".msg"; }

// A one-liner directory whose new list spans many 128-byte blocks.
Listing OneLinerDirectory() {
  std::vector<std::string> lines{"The board's one-liners"};
  for (int n = 1; n <= 15; ++n)
    lines.push_back("entry " + std::to_string(n) + " " +
                    std::string(180, static_cast<char>('a' + n % 26)));
  Listing dir{{"ZORBAVEN.DAT", line_rules::Written(lines)}};
  for (int n = 1; n <= 11; ++n) dir[Companion(n)] = "companion " + std::to_string(n) + "\r\n";
  return dir;
}

std::string NewList(const Listing& dir) {
  std::vector<line_rules::Line> lines = line_rules::FirstLines(dir.at("ZORBAVEN.DAT"), 12);
  std::vector<std::string> kept{lines[0].text};
  for (std::size_t i = 2; i < 12; ++i) kept.push_back(lines[i].text);
  return line_rules::Written(kept);
}

Listing RumorDirectory() {
  Listing dir;
  for (int n = 0; n <= 10; ++n) dir[Member(n)] = "rumor " + std::to_string(n) + "\r\n";
  return dir;
}

// Every rumor exactly once, kalvex<deleted>.msg's at most once.
// Built on generic POSIX calls, a rename is a link and an unlink: a journal
// replayed after a power cut may keep the link of one rename and not its
// unlink, so that rumor stands under both names. Nothing is lost either way.
#ifdef BBS_GENERIC_POSIX
constexpr int kMostCopies = 2;
#else
constexpr int kMostCopies = 1;
#endif

void ExpectNoRumorLost(const Listing& before, const Listing& after, int deleted) {
  for (const auto& [name, bytes] : before) {
    int copies = 0;
    for (const auto& [n, b] : after) copies += b == bytes;
    EXPECT_LE(copies, kMostCopies) << name;
    if (name != Member(deleted)) {
      EXPECT_GE(copies, 1) << name;
    }
  }
}

#define NEEDS_MOUNTS() \
  if (std::string why = WhyNoMounts(); !why.empty()) GTEST_SKIP() << why
#define SKIP_WITHOUT_MEDIUM(outcome) \
  if (!(outcome).skip.empty()) GTEST_SKIP() << (outcome).skip << " (loop devices)"

// ---- A full medium --------------------------------------------------------------

// The medium keeps one free 1 KiB block, so the temporary stops after its
// first 1024 bytes: the block write that needs the next block fails with 101,
// at the check of the line that filled it.
TEST(RealFaults, AMediumThatFillsPartWayThroughTheTemporaryStopsTheRunWith101) {
  NEEDS_MOUNTS();
  const Listing dir = OneLinerDirectory();
  const std::string newList = NewList(dir);
  Around around;
  around.before =
      "dd if=/dev/zero of=\"$m/FILLER\" bs=1024 >/dev/null 2>&1; sync\n"
      "truncate -s -1024 \"$m/FILLER\" && sync";
  around.after = "rm -f \"$m/FILLER\"";
  OnMedium o = OnImage("listtrim", {}, dir, around);
  SKIP_WITHOUT_MEDIUM(o);
  ASSERT_EQ(o.after.count("zoRbaven.tmp"), 1u);
  const std::string& temporary = o.after.at("zoRbaven.tmp");
  // Part-way: whole blocks of the new list, but not all of it.
  EXPECT_GT(temporary.size(), 0u);
  EXPECT_LT(temporary.size(), newList.size());
  EXPECT_EQ(temporary.size() % 128, 0u);
  EXPECT_EQ(newList.compare(0, temporary.size(), temporary), 0) << "not the new list's beginning";
  // The block that failed is filled by new line 1 or by a carried line.
  std::size_t failedBlockEnd = temporary.size() + 128;
  FailureLocation where =
      newList.find("\r\n") + 2 >= failedBlockEnd ? site::kWriteFirstLine : site::kWriteCarriedLine;
  EXPECT_EQ(o.result.exitCode, 101);
  EXPECT_EQ(o.result.output, ReportLine(101, where));
  Listing unchanged = o.after;
  unchanged.erase("zoRbaven.tmp");
  EXPECT_EQ(unchanged, dir) << "the list and the companion files stay as they were";
}

// ---- A read-only mount ----------------------------------------------------------

// A dry run foretells it: its look asks the system whether the directory
// may be changed.
TEST(RealFaults, AReadOnlyMountStopsKalvexAtItsDeleteWith150) {
  NEEDS_MOUNTS();
  for (const char* option : {"", "--dry-run"}) {
    SCOPED_TRACE(option);
    std::vector<std::string> args = {"3", "10"};
    if (*option != '\0') args.emplace_back(option);
    OnMedium o =
        RunOnMedium(MediumKind::kReadOnlyBind, ProgramPath("kalvex"), args, RumorDirectory());
    if (!o.skip.empty()) GTEST_SKIP() << o.skip;
    EXPECT_EQ(o.result.exitCode, 150);
    EXPECT_EQ(o.result.output, ReportLine(150, site::kEraseFile));
    EXPECT_EQ(o.after, RumorDirectory());
  }
}

// ---- A file system shut down ----------------------------------------------------

// Shut down before the run, with everything committed: the first step that
// reaches the medium fails with 162, and the image, mounted again, holds
// exactly what it held before.
TEST(RealFaults, AFileSystemShutDownBeforeTheRunFailsItsFirstStepWith162) {
  NEEDS_MOUNTS();
  struct Case {
    const char* program;
    std::vector<std::string> args;
    Listing files;
    FailureLocation site;
  };
  const Case cases[] = {
      {"listtrim", {}, OneLinerDirectory(), site::kOpenList},       // opening the list
      {"kalvex", {"3", "10"}, RumorDirectory(), site::kEraseFile},  // deleting kalvex3.msg
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    Around around;
    around.before = "\"$tool\" \"$m\" || exit 122";
    around.after = "umount \"$m\" && mount -o loop \"$img\" \"$m\" || exit 123";
    OnMedium o = OnImage(c.program, c.args, c.files, around);
    SKIP_WITHOUT_MEDIUM(o);
    EXPECT_EQ(o.result.exitCode, 162);
    EXPECT_EQ(o.result.output, ReportLine(162, c.site));
    EXPECT_EQ(o.after, c.files);
  }
}

// Stops the program as it enters the given call (strace holds it there), cuts
// the power to the medium (shut down without flushing the journal) and lets
// the program go on. The program counts as held once it has stayed stopped in
// that call for a while: it also stops, briefly, at every call strace sees.
Around PowerCutAt(const std::string& call, long number, int occurrence) {
  Around around;
  around.run =
      "held() { grep -q '^State:.*t' /proc/$1/status 2>/dev/null &&\n"
      "  [ \"$(cut -d' ' -f1 /proc/$1/syscall 2>/dev/null)\" = " +
      std::to_string(number) +
      " ]; }\n"
      "strace -f -qq -o /dev/null -e trace=" +
      call + " -e inject=" + call + ":signal=STOP:when=" + std::to_string(occurrence) +
      " \"$@\" & tracer=$!\n"
      "i=0; while [ $i -lt 400 ]; do\n"
      "  pid=$(cat /proc/$tracer/task/$tracer/children 2>/dev/null); pid=${pid%% *}\n"
      "  [ -n \"$pid\" ] && held $pid && sleep 0.1 && held $pid && break\n"
      "  i=$((i+1)); sleep 0.025\n"
      "done\n"
      "\"$tool\" \"$m\" nologflush || shut=failed\n"
      // Continued until it ends, so that nothing is left stopped.
      "while [ -e /proc/$tracer ] && [ \"$(cut -d' ' -f3 /proc/$tracer/stat)\" != Z ]; do\n"
      "  kill -CONT $pid 2>/dev/null; sleep 0.02\n"
      "done\n"
      "wait $tracer";
  around.after =
      "[ -z \"${shut:-}\" ] || exit 122\n"
      "umount \"$m\" && mount -o loop \"$img\" \"$m\" || exit 123";
  return around;
}

// The power fails just as listtrim deletes the old list. The temporary was
// put on stable storage before, so after the journal's replay the whole new
// list is there, whatever became of the old one.
TEST(RealFaults, APowerCutAtTheListsDeleteKeepsTheWholeNewList) {
  NEEDS_MOUNTS();
  if (RunProgram("sh", {"-c", "command -v strace"}).exitCode != 0) GTEST_SKIP() << "needs strace";
  const Listing dir = OneLinerDirectory();
  // Every deletion is an unlinkat in the text directory; the list's is the first.
  OnMedium o = OnImage("listtrim", {}, dir, PowerCutAt("unlinkat", SYS_unlinkat, 1));
  SKIP_WITHOUT_MEDIUM(o);
  EXPECT_EQ(o.result.exitCode, 162);
  // The delete itself, or the rename after it, meets the dead medium.
  EXPECT_TRUE(o.result.output == ReportLine(162, site::kEraseFile) ||
              o.result.output == ReportLine(162, site::kRenameFile))
      << o.result.output;
  ASSERT_EQ(o.after.count("zoRbaven.tmp"), 1u) << "the temporary did not survive";
  EXPECT_EQ(o.after.at("zoRbaven.tmp"), NewList(dir));
  for (int n = 1; n <= 11; ++n) EXPECT_EQ(o.after.at(Companion(n)), dir.at(Companion(n)));
}

// The power fails as kalvex renames its fourth member: whatever the replayed
// journal kept, every rumor is there exactly once.
TEST(RealFaults, APowerCutDuringKalvexsRenamesLosesNoRumor) {
  NEEDS_MOUNTS();
  if (RunProgram("sh", {"-c", "command -v strace"}).exitCode != 0) GTEST_SKIP() << "needs strace";
#ifdef BBS_GENERIC_POSIX
  // A rename is a link and an unlink there: the cut comes at the link.
  OnMedium o =
      OnImage("kalvex", {"3", "10"}, RumorDirectory(), PowerCutAt("linkat", SYS_linkat, 4));
#else
  OnMedium o =
      OnImage("kalvex", {"3", "10"}, RumorDirectory(), PowerCutAt("renameat2", SYS_renameat2, 4));
#endif
  SKIP_WITHOUT_MEDIUM(o);
  EXPECT_EQ(o.result.exitCode, 162);
  EXPECT_EQ(o.result.output, ReportLine(162, site::kRenameFile));
  ExpectNoRumorLost(RumorDirectory(), o.after, 3);
}

// The power fails right after a complete run has ended with 0: the run synced
// the directory after its last change, so once the journal is replayed the
// directory holds the complete run, not some state on the way to it.
TEST(RealFaults, APowerCutRightAfterACompleteRunKeepsTheWholeRun) {
  NEEDS_MOUNTS();
  struct Case {
    const char* program;
    std::vector<std::string> args;
    Listing files;
    Listing complete;
  };
  Listing trimmed = OneLinerDirectory();
  trimmed["ZORBAVEN.DAT"] = NewList(trimmed);
  for (int n = 1; n <= 10; ++n) trimmed[Companion(n)] = OneLinerDirectory().at(Companion(n + 1));
  trimmed.erase(Companion(11));
  Listing purged = RumorDirectory();
  for (int n = 3; n <= 9; ++n) purged[Member(n)] = RumorDirectory().at(Member(n + 1));
  purged.erase(Member(10));
  const Case cases[] = {
      {"listtrim", {}, OneLinerDirectory(), trimmed},
      {"kalvex", {"3", "10"}, RumorDirectory(), purged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    Around around;
    around.after =
        "\"$tool\" \"$m\" nologflush || exit 122\n"
        "umount \"$m\" && mount -o loop \"$img\" \"$m\" || exit 123";
    OnMedium o = OnImage(c.program, c.args, c.files, around);
    SKIP_WITHOUT_MEDIUM(o);
    EXPECT_EQ(o.result.exitCode, 0) << o.result.output;
    EXPECT_EQ(o.after, c.complete);
  }
}

// ---- Immutable files ------------------------------------------------------------

// A file system that cannot keep owners (fchown refused: EPERM from the
// kernel's vfat, ENOSYS from fusefat) or modes is no failure: the new list
// there is no more open than the old one could be, and both programs finish.
TEST(RealFaults, OnFatBothProgramsFinish) {
  if (std::string why = WhyNoMountNamespace(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* program;
    std::vector<std::string> args;
    Listing before;
    Listing after;
  };
  const Listing trim = OneLinerDirectory();
  Listing trimmed{{"ZORBAVEN.DAT", NewList(trim)}};
  for (int n = 1; n <= 10; ++n) trimmed[Companion(n)] = trim.at(Companion(n + 1));
  Listing purged = RumorDirectory();
  for (int n = 3; n <= 9; ++n) purged[Member(n)] = "rumor " + std::to_string(n + 1) + "\r\n";
  purged.erase(Member(10));
  const Case cases[] = {{"listtrim", {}, trim, trimmed},
                        {"kalvex", {"3", "10"}, RumorDirectory(), purged}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    OnMedium o = RunOnMedium(MediumKind::kFatImage, ProgramPath(c.program), c.args, c.before);
    if (!o.skip.empty()) GTEST_SKIP() << o.skip;
    EXPECT_EQ(o.result.exitCode, 0) << o.result.output;
    EXPECT_EQ(o.result.output, "");
    EXPECT_EQ(o.after, c.after);
  }
}

TEST(RealFaults, ImmutableFilesStopTheRunWith5AndChangeNothingMore) {
  NEEDS_MOUNTS();
  const Listing oneLiners = OneLinerDirectory();
  const Listing rumors = RumorDirectory();
  struct Case {
    const char* what;
    const char* program;
    std::vector<std::string> args;
    Listing files;
    const char* immutable;  // relative to the mounted directory; "." is the directory
    FailureLocation site;
    Listing expected;
  };
  Listing listStays = oneLiners;
  listStays["zoRbaven.tmp"] = NewList(oneLiners);
  Listing twoMoved = rumors;  // kalvex3.msg deleted, kalvex4.msg moved onto its number
  twoMoved[Member(3)] = rumors.at(Member(4));
  twoMoved.erase(Member(4));
  const Case cases[] = {
      {"the list cannot be deleted",
       "listtrim",
       {},
       oneLiners,
       "ZORBAVEN.DAT",
       site::kEraseFile,
       listStays},
      {"the directory takes no temporary",
       "listtrim",
       {},
       oneLiners,
       ".",
       site::kCreateTemporary,
       oneLiners},
      {"a rumor cannot be renamed",
       "kalvex",
       {"3", "10"},
       rumors,
       "kalvex5.msg",
       site::kRenameFile,
       twoMoved},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Around around;
    around.before = std::string("chattr +i \"$m/") + c.immutable + "\" || exit 122";
    OnMedium o = OnImage(c.program, c.args, c.files, around);
    SKIP_WITHOUT_MEDIUM(o);
    EXPECT_EQ(o.result.exitCode, 5);
    EXPECT_EQ(o.result.output, ReportLine(5, c.site));
    EXPECT_EQ(o.after, c.expected);
    // A dry run's look foretells the flag: the same end, nothing changed.
    // Generic POSIX calls read no inode flags: there an entry's flag is not
    // foretold (the plan ends with its hedge, as where only the change itself
    // could tell); the directory's still is, since faccessat answers for it.
    std::vector<std::string> dryArgs = c.args;
    dryArgs.emplace_back("--dry-run");
    OnMedium dry = OnImage(c.program, dryArgs, c.files, around);
    SKIP_WITHOUT_MEDIUM(dry);
#ifdef BBS_GENERIC_POSIX
    const bool foretold = std::string(c.immutable) == ".";
#else
    const bool foretold = true;
#endif
    EXPECT_EQ(dry.result.exitCode, foretold ? 5 : 0);
    const std::string report =
        foretold
            ? ReportLine(5, c.site)
            : "would end with 0, unless a full disk or a change made meanwhile stops the run\n";
    ASSERT_GE(dry.result.output.size(), report.size());
    EXPECT_EQ(dry.result.output.substr(dry.result.output.size() - report.size()), report);
    EXPECT_EQ(dry.after, c.files);
  }
}

// ---- Too few file descriptors ---------------------------------------------------

// Four descriptors: the three standard ones and the text directory's own;
// none is left for the hold (a run goes on without it) nor for the list.
TEST(RealFaults, ADescriptorLimitTooLowToOpenTheListStopsTheRunWith4) {
  TempDir dir;
  const Listing files = OneLinerDirectory();
  for (const auto& [name, bytes] : files) dir.Write(name, bytes);
  RunOptions options;
  options.wrapper = {"prlimit", "--nofile=4:4"};
  RunResult result = RunProgram(ProgramPath("listtrim"), {dir.path()}, options);
  EXPECT_EQ(result.exitCode, 4);
  EXPECT_EQ(result.output, ReportLine(4, site::kOpenList));
  EXPECT_EQ(dir.Contents(), files);
}

}  // namespace
