// --dry-run on both programs: on every shape of directory below, the plan
// changes nothing at all (the entries' bytes, names, modes, owners and times,
// and under strace no changing call is made), ends with the exit code and
// output of the real run, and names, line for line, the changes that the
// record of the real run on a copy names.
#include "tests/support/dry_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/reliability/traced_run.h"
#include "tests/support/listtrim_fixture.h"
#include "tests/support/run_program.h"

namespace {

using testing_support::Companion;
using testing_support::CompanionBytes;
using testing_support::EntryFacts;
using testing_support::InRecordTense;
using testing_support::kList;
using testing_support::Lines;
using testing_support::ProgramPath;
using testing_support::RunOptions;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::TempDir;

// The board's directory: a list of twelve lines, companions 1 .. 11.
void Board(const TempDir& dir) {
  // Most listtrim shapes lay this directory first and then alter one thing in it, so the exit code
  // a shape expects can be put down to that one thing.
  dir.Write(kList, Lines(1, 12));
  for (int k = 1; k <= 11; ++k) dir.Write(Companion(k), CompanionBytes(k));
}

// Deleting or renaming a file asks for write permission on its directory, not on the file, so the
// 5 these shapes expect cannot come from a refused unlink or rename. A failed assertion here ends
// this helper alone; the calling test goes on.
void ReadOnly(const TempDir& dir, const std::string& name) {
  ASSERT_EQ(chmod((dir / name).c_str(), 0444), 0);
}

// A directory's layout and the exit code it must lead to. The test calls lay three times, each
// time on a fresh directory, so it must lay the same entries every time and keep no state between
// calls.
struct Shape {
  const char* what;
  const char* program;
  std::vector<std::string> args;  // after the directory
  std::function<void(const TempDir&)> lay;
  int exitCode;
};

// The codes fall into three groups: 0 where the run completes, 2 where a file it needs is missing,
// 5 where something present stands in its way.
const Shape kShapes[] = {
    {"a trim", "listtrim", {}, Board, 0},
    {"a short list",
     "listtrim",
     {},
     [](const TempDir& dir) {
       Board(dir);
       dir.Write(kList, Lines(1, 5));
     },
     0},
    {"a list ended by CR alone, with a 1Ah and bytes beyond ASCII",
     "listtrim",
     {},
     [](const TempDir& dir) {
       Board(dir);
       dir.Write(kList, "head\r\x01\x84\xFF entry\r" + Lines(3, 6, "\r") + "\x1A" + Lines(7, 9));
     },
     0},
    {"companions in lower case",
     "listtrim",
     {},
     [](const TempDir& dir) {
       dir.Write(kList, Lines(1, 12));
       for (int k = 1; k <= 11; ++k)
         dir.Write("quelta" + std::to_string(k) + ".dat", CompanionBytes(k));
     },
     0},
    {"an old leftover temporary",
     "listtrim",
     {},
     [](const TempDir& dir) {
       Board(dir);
       dir.Write("ZORBAVEN.TMP", "left over");
       // Age is what tells this shape from the board's save in progress below: the same name,
       // freshly written, must end the run with 5 instead of 0.
       dir.MakeOld("ZORBAVEN.TMP");
     },
     0},
    {"companions only up to 7",
     "listtrim",
     {},
     [](const TempDir& dir) {
       Board(dir);
       for (int k = 8; k <= 11; ++k) unlink((dir / Companion(k)).c_str());
     },
     2},
    {"no first companion",
     "listtrim",
     {},
     [](const TempDir& dir) {
       Board(dir);
       unlink((dir / Companion(1)).c_str());
     },
     2},
    {"no list",
     "listtrim",
     {},
     [](const TempDir& dir) {
       Board(dir);
       unlink((dir / kList).c_str());
     },
     2},
    {"a read-only list",
     "listtrim",
     {},
     [](const TempDir& dir) {
       Board(dir);
       ReadOnly(dir, kList);
     },
     5},
    {"a read-only first companion",
     "listtrim",
     {},
     [](const TempDir& dir) {
       Board(dir);
       ReadOnly(dir, Companion(1));
     },
     5},
    {"a read-only leftover temporary",
     "listtrim",
     {},
     [](const TempDir& dir) {
       Board(dir);
       dir.Write("zoRbaven.tmp", "left over");
       ReadOnly(dir, "zoRbaven.tmp");
     },
     5},
    {"the board's save in progress",
     "listtrim",
     {},
     [](const TempDir& dir) {
       Board(dir);
       dir.Write("ZORBAVEN.TMP", "being saved");
     },
     5},
    {"a case variant of the list",
     "listtrim",
     {},
     [](const TempDir& dir) {
       Board(dir);
       dir.Write("zorbaven.dat", "a stale list");
     },
     5},
    {"a companion's new name taken in another case",
     "listtrim",
     {},
     [](const TempDir& dir) {
       Board(dir);
       dir.Write("quelta1.dat", "a stray");
     },
     5},
    {"a list that is a FIFO",
     "listtrim",
     {},
     [](const TempDir& dir) {
       Board(dir);
       unlink((dir / kList).c_str());
       // The list must be unlinked first, as mkfifo fails on a name that exists. Opening a FIFO to
       // read blocks until a writer comes, so a program that opened the list without looking at
       // its type could hang here.
       ASSERT_EQ(mkfifo((dir / kList).c_str(), 0644), 0);
     },
     5},
    {"a list that is a link",
     "listtrim",
     {},
     [](const TempDir& dir) {
       Board(dir);
       unlink((dir / kList).c_str());
       // The target is a bare name, resolved in the link's own directory, so the link leads to an
       // existing companion. The 5 is thus for the link itself, not for a target that is missing.
       ASSERT_EQ(symlink(Companion(1).c_str(), (dir / kList).c_str()), 0);
     },
     5},
    {"a purge",
     "kalvex",
     {"2", "5"},
     [](const TempDir& dir) {
       // The range is 2 to 5, so rumors 0 and 1 lie below it.
       for (int n = 0; n <= 5; ++n) dir.Write("kalvex" + std::to_string(n) + ".msg", "rumor");
     },
     0},
    {"no rumor FROM",
     "kalvex",
     {"2", "5"},
     [](const TempDir& dir) {
       // FROM is 2 and the rumors begin at 3, so the first one the purge needs is the one missing.
       for (int n = 3; n <= 5; ++n) dir.Write("kalvex" + std::to_string(n) + ".msg", "rumor");
     },
     2},
    {"a gap at 4",
     "kalvex",
     {"1", "6"},
     [](const TempDir& dir) {
       for (int n : {0, 1, 2, 3, 5, 6}) dir.Write("kalvex" + std::to_string(n) + ".msg", "rumor");
     },
     2},
    {"a read-only rumor",
     "kalvex",
     {"1", "3"},
     [](const TempDir& dir) {
       for (int n = 0; n <= 3; ++n) dir.Write("kalvex" + std::to_string(n) + ".msg", "rumor");
       ReadOnly(dir, "kalvex1.msg");
     },
     5},
    {"a new name taken in another case",
     "kalvex",
     {"1", "3"},
     [](const TempDir& dir) {
       for (int n = 0; n <= 3; ++n) dir.Write("kalvex" + std::to_string(n) + ".msg", "rumor");
       // This needs a file system that tells case apart. On one that does not, the write would
       // land on kalvex2.msg and no second spelling would exist.
       dir.Write("KALVEX2.MSG", "a stray");
     },
     5},
};

// The system calls that change a file or a directory; writes and opens for
// writing are judged by their arguments.
const std::set<std::string> kChangingCalls = {
    "unlink",    "unlinkat",  "rename",      "renameat",     "renameat2",    "link",
    "linkat",    "symlink",   "symlinkat",   "mkdir",        "mkdirat",      "rmdir",
    "mknod",     "mknodat",   "creat",       "chmod",        "fchmod",       "fchmodat",
    "chown",     "fchown",    "lchown",      "fchownat",     "utime",        "utimes",
    "utimensat", "futimesat", "truncate",    "ftruncate",    "fallocate",    "setxattr",
    "lsetxattr", "fsetxattr", "removexattr", "lremovexattr", "fremovexattr",
};

// Judges a call by its name first, then an open by its path and flags, then a write by its
// descriptor. An openat with O_RDWR counts as a change on a file in the directory, but not on a
// path that begins with /dev/.
bool Changes(const traced_run::Call& call) {
  if (kChangingCalls.count(call.name) != 0) return true;
  // kalvex's console opens the terminal for its screen, which is no file.
  if (call.name == "open" || call.name == "openat")
    return (call.strings.empty() || call.strings[0].rfind("/dev/", 0) != 0) &&
           (call.args.find("O_WRONLY") != std::string::npos ||
            call.args.find("O_RDWR") != std::string::npos ||
            call.args.find("O_CREAT") != std::string::npos ||
            call.args.find("O_TRUNC") != std::string::npos);
  // The prefixes also take in writev, pwrite64 and pwritev. Descriptors 1 and 2 carry the output
  // and error lines compared further down, so writing to them changes no file.
  if (call.name.rfind("write", 0) == 0 || call.name.rfind("pwrite", 0) == 0)
    return call.fd != 1 && call.fd != 2;
  return false;
}

// The option goes before the directory and the shape's own arguments after it, as in "kalvex
// --verbose DIR 2 5". An empty option is left out, since it would otherwise reach the program as
// an empty argument.
RunResult RunShape(const Shape& shape, const TempDir& dir, const std::string& option) {
  std::vector<std::string> args;
  if (!option.empty()) args.push_back(option);
  args.push_back(dir.path());
  args.insert(args.end(), shape.args.begin(), shape.args.end());
  return RunProgram(ProgramPath(shape.program), args);
}

TEST(DryRun, ChangesNothingAndForetellsTheRecordOfTheRun) {
  const std::string whyNoStrace = traced_run::WhyNoStrace();
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.what);
    TempDir plain;
    TempDir recorded;
    TempDir planned;
    // The real runs change their directories, so each run gets its own copy, laid by the same
    // function. The plan's copy can then be compared with its state before the run.
    for (const TempDir* copy : {&plain, &recorded, &planned}) shape.lay(*copy);
    const auto before = EntryFacts(planned.path());

    const RunResult run = RunShape(shape, plain, "");
    const RunResult record = RunShape(shape, recorded, "--verbose");
    RunResult plan;
    if (whyNoStrace.empty()) {
      // The trace goes to a directory of its own, so that tracing adds no entry to the one whose
      // facts are compared.
      TempDir scratch;
      std::vector<std::string> args = {"--dry-run", planned.path()};
      args.insert(args.end(), shape.args.begin(), shape.args.end());
      traced_run::Result traced =
          traced_run::Run(ProgramPath(shape.program), args, "", scratch.path());
      // Put into the form RunProgram returns, so the checks below serve both the traced and the
      // untraced plan.
      plan = {traced.exitCode, traced.signal, traced.output, traced.errors};
      const std::vector<traced_run::Call> calls = traced_run::ParseTrace(traced.trace);
      for (std::size_t index : traced_run::RunCalls(calls))
        EXPECT_FALSE(Changes(calls[index])) << calls[index].name << "(" << calls[index].args << ")";
    } else {
      plan = RunShape(shape, planned, "--dry-run");
    }

    EXPECT_EQ(EntryFacts(planned.path()), before);
    EXPECT_EQ(run.exitCode, shape.exitCode);
    EXPECT_EQ(record.exitCode, run.exitCode);
    EXPECT_EQ(plan.exitCode, run.exitCode);
    // The plan tells of changes to come and the record of changes made, so the plan is put into
    // the record's tense before the two are compared whole.
    EXPECT_EQ(InRecordTense(plan.output), record.output);
    EXPECT_EQ(plan.errors, record.errors);
    // The plan ends as the run does: its report line, or the line that says
    // what only the run itself could meet.
    if (run.exitCode != 0) {
      // The sizes are unsigned: were the plan the shorter, the subtraction would wrap and substr
      // would throw. With 300 bytes of plan and 80 of run, the comparison takes the plan's last
      // 80, from offset 220.
      ASSERT_GE(plan.output.size(), run.output.size());
      EXPECT_EQ(plan.output.substr(plan.output.size() - run.output.size()), run.output);
    } else {
      EXPECT_NE(plan.output.find("would end with 0, unless a full disk or a change made "
                                 "meanwhile stops the run\n"),
                std::string::npos);
    }
  }
  // Skipping comes last, so every shape is still compared where strace cannot be used. A failure
  // recorded before it still fails the test.
  if (!whyNoStrace.empty()) GTEST_SKIP() << "the calls are not traced: " << whyNoStrace;
}

// A text directory the account may read but not change, and a shared one
// with the sticky bit, where it may remove only its own files: the run's
// first change fails with 5, and the dry run's look foretells it, changing
// nothing. Root may change any directory, so as root the runs are made as
// nobody; otherwise the sticky case cannot be shown.
TEST(DryRun, ForetellsADirectoryTheAccountMayNotChange) {
  RunOptions options;
  const bool asNobody = geteuid() == 0;
  if (asNobody) {
    options.wrapper = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    // A trial run shows whether setpriv, the two account names and the program's path all work
    // here; if not, the test is skipped rather than failed.
    if (RunProgram(ProgramPath("kalvex"), {"--version"}, options).exitCode != 0)
      GTEST_SKIP() << "the programs cannot be run as nobody here";
  }
  struct Case {
    const char* program;
    std::vector<std::string> args;  // after the directory
    std::function<void(const TempDir&)> lay;
    mode_t mode;  // the directory's
  };
  auto rumors = [](const TempDir& dir) {
    for (int n = 0; n <= 3; ++n) dir.Write("kalvex" + std::to_string(n) + ".msg", "rumor");
  };
  // Mode 0555 refuses every new, removed or renamed entry. Mode 01777 lets anyone create files but
  // lets an ordinary account remove only its own, and here root has made them all.
  const Case cases[] = {
      {"listtrim", {}, Board, 0555},
      {"kalvex", {"1", "3"}, rumors, 0555},
      {"listtrim", {}, Board, 01777},
      {"kalvex", {"1", "3"}, rumors, 01777},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + (c.mode == 0555 ? ", read only" : ", sticky"));
    // Without root the account owns the directory and its files, and the sticky bit does not hold
    // back an owner.
    if (c.mode == 01777 && !asNobody) continue;
    TempDir plain;
    TempDir planned;
    RunResult runs[2];
    int index = 0;
    for (const TempDir* dir : {&plain, &planned}) {
      c.lay(*dir);
      // Set after the files are laid, since in a 0555 directory an ordinary account could no
      // longer create them.
      ASSERT_EQ(chmod(dir->path().c_str(), c.mode), 0);
      std::vector<std::string> args = {dir->path()};
      if (dir == &planned) args.insert(args.begin(), "--dry-run");
      args.insert(args.end(), c.args.begin(), c.args.end());
      const auto before = EntryFacts(dir->path());
      // The list order puts the real run in runs[0] and the plan in runs[1], which the checks
      // after the loop rely on.
      runs[index++] = RunProgram(ProgramPath(c.program), args, options);
      if (dir == &planned) {
        EXPECT_EQ(EntryFacts(dir->path()), before);
      }
      // Write permission is given back because an ordinary owner could not delete the entries of a
      // 0555 directory when it is cleared away.
      ASSERT_EQ(chmod(dir->path().c_str(), 0700), 0);
    }
    EXPECT_EQ(runs[0].exitCode, 5);
    EXPECT_EQ(runs[1].exitCode, runs[0].exitCode);
    // No change of tense is needed here: the real run is made without --verbose and fails, and the
    // plan must print the very same output.
    EXPECT_EQ(runs[1].output, runs[0].output);
  }
}

}  // namespace
