// listtrim end to end: the real program on a fresh directory per test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>
#else
#include <io.h>  // chmod: a file without its write bit is read-only
#endif

#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/listtrim_fixture.h"
#include "tests/support/run_program.h"
#ifndef _WIN32
#include "tests/support/terminal_modes.h"
#endif

namespace {

using testing_support::Companion;
using testing_support::CompanionBytes;
using testing_support::ExpectFailure;
using testing_support::ExpectSuccess;
using testing_support::kTemporary;
using testing_support::Line;
using testing_support::Lines;
using testing_support::NewList;
using testing_support::ProgramPath;
using testing_support::RunOptions;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::TrimmedList;
using Listing = std::map<std::string, std::string>;

// ---- Helpers -----------------------------------------------------------------------

void PutCompanions(const TempDir& dir, int first, int last) {
  for (int k = first; k <= last; ++k) dir.Write(Companion(k), CompanionBytes(k));
}

// The directory after a complete run: the new list, and the companions of
// entries 2 .. 11 now numbered 1 .. 10.
Listing Completed(const std::string& newList) {
  Listing listing = {{"ZORBAVEN.DAT", newList}};
  for (int k = 1; k <= 10; ++k) listing[Companion(k)] = CompanionBytes(k + 1);
  return listing;
}

RunResult Listtrim(const std::vector<std::string>& args, const RunOptions& options = {}) {
  return RunProgram(ProgramPath("listtrim"), args, options);
}

// ---- Shapes of the list ------------------------------------------------------------

struct Shape {
  const char* what;
  std::string list;
  std::string newList;
};

TEST(ListtrimShapes, TheNewListHoldsLine1AndLines3To12InElevenLines) {
  const std::string a255(255, 'a');
  const std::string lfOnly = [] {
    std::string s;
    for (int n = 1; n <= 30; ++n) s += Line(n) + "\n";
    return s;
  }();
  const Shape shapes[] = {
      {"twelve lines", Lines(1, 12), TrimmedList()},
      {"twenty lines", Lines(1, 20), TrimmedList()},
      {"six lines", Lines(1, 6), NewList({Line(1), Line(3), Line(4), Line(5), Line(6)})},
      {"empty list", "", NewList({})},
      {"line 3 of 300 characters",
       Lines(1, 2) + a255 + std::string(45, 'b') + "\r\n" + Lines(4, 12),
       NewList({Line(1), a255, Line(4), Line(5), Line(6), Line(7), Line(8), Line(9), Line(10),
                Line(11), Line(12)})},
      {"line 3 of exactly 255 characters", Lines(1, 2) + a255 + "\r\n" + Lines(4, 12),
       NewList({Line(1), a255, Line(4), Line(5), Line(6), Line(7), Line(8), Line(9), Line(10),
                Line(11), Line(12)})},
      {"1Ah inside line 5",
       Lines(1, 4) +
           "half of entry 4\x1A"
           "and the rest\r\n" +
           Lines(6, 12),
       NewList({Line(1), Line(3), Line(4), "half of entry 4"})},
      {"1Ah in the skipped part of a long line 3",
       Lines(1, 2) + a255 +
           "bbb\x1A"
           "ccc\r\n" +
           Lines(4, 12),
       NewList({Line(1), a255})},
      {"lines ended by LF alone", lfOnly, NewList({lfOnly.substr(0, 255)})},
      {"lines ended by CR alone", Lines(1, 12, "\r"), TrimmedList()},
      // Line 3 is as long as puts its CR at byte 127 and its LF at byte 128.
      {"CR LF across the first block boundary",
       Lines(1, 2) + std::string(127 - Lines(1, 2).size(), 'c') + "\r\n" + Lines(4, 12),
       NewList({Line(1), std::string(127 - Lines(1, 2).size(), 'c'), Line(4), Line(5), Line(6),
                Line(7), Line(8), Line(9), Line(10), Line(11), Line(12)})},
      {"last line without a line end", Lines(1, 11) + Line(12), TrimmedList()},
      {"six lines, the last without a line end", Lines(1, 5) + Line(6),
       NewList({Line(1), Line(3), Line(4), Line(5), Line(6)})},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.what);
    TempDir dir;
    dir.Write("ZORBAVEN.DAT", shape.list);
    PutCompanions(dir, 1, 11);
    ExpectSuccess(Listtrim({dir.path()}));
    EXPECT_EQ(dir.Contents(), Completed(shape.newList));
  }
}

// ---- Failing steps and names ---------------------------------------------------------

// A failing step ends the run at once: what came before it stays done, and
// nothing after it is begun.
TEST(ListtrimFailures, EachStepThatFailsEndsTheRunWithWhatCameBeforeItDone) {
  struct Case {
    const char* what;
    bool list;             // the list holds lines 1 .. 12; otherwise none
    const char* readOnly;  // the list, or a temporary left over, read-only
    int firstCompanion, lastCompanion;
    int code;
    FailureLocation site;
    Listing (*after)(Listing before);  // the directory after the run
  };
  auto unchanged = [](Listing before) { return before; };
  const Case cases[] = {
      // No temporary is created either.
      {"no list", false, nullptr, 1, 11, 2, site::kOpenList, unchanged},
      {"a read-only leftover temporary", true, "ZORBAVEN.TMP", 1, 11, 5, site::kCreateTemporary,
       unchanged},
      {"a read-only list", true, "ZORBAVEN.DAT", 1, 11, 5, site::kEraseFile,
       [](Listing before) {
         before[kTemporary] = TrimmedList();  // the temporary holds the new list
         return before;
       }},
      {"no first companion", true, nullptr, 2, 11, 2, site::kEraseFile,
       [](Listing before) {
         before["ZORBAVEN.DAT"] = TrimmedList();  // the new list is in place
         return before;
       }},
      // Companions 2 .. 7 are moved down when 8 is found missing.
      {"companions only up to 7", true, nullptr, 1, 7, 2, site::kRenameFile,
       [](Listing before) {
         before["ZORBAVEN.DAT"] = TrimmedList();
         for (int k = 1; k <= 6; ++k) before[Companion(k)] = CompanionBytes(k + 1);
         before.erase(Companion(7));
         return before;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.list) dir.Write("ZORBAVEN.DAT", Lines(1, 12));
    if (c.readOnly != nullptr) {
      if (!dir.Exists(c.readOnly)) dir.Write(c.readOnly, "left over");
      ASSERT_EQ(chmod((dir / c.readOnly).c_str(), 0444), 0);
    }
    PutCompanions(dir, c.firstCompanion, c.lastCompanion);
    const Listing before = dir.Contents();
    ExpectFailure(Listtrim({dir.path()}), c.code, c.site);
    EXPECT_EQ(dir.Contents(), c.after(before));
  }
}

// Two names that differ only in letter case are one file on Windows.
#ifndef _WIN32
TEST(ListtrimFailures, ACaseVariantOfTheListStopsTheDeleteBeforeAnythingGoes) {
  // The variant would refuse the temporary's rename once the list were gone,
  // leaving the current list only in the temporary, which the next run would
  // take for a leftover. So the run stops at the delete: the list, its
  // variant and the companions stay, the temporary holds the trim; a second
  // run ends the same way.
  TempDir dir;
  dir.Write("ZORBAVEN.DAT", Lines(1, 12));
  dir.Write("zorbaven.dat", "a stale list");
  PutCompanions(dir, 1, 11);
  Listing expected = dir.Contents();
  expected[kTemporary] = TrimmedList();
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    ExpectFailure(Listtrim({dir.path()}), 5, site::kEraseFile);
    EXPECT_EQ(dir.Contents(), expected);
  }
}
#endif

TEST(ListtrimNames, ALeftoverTemporaryInAnyCaseIsRemovedAndTheTemporaryMadeAfresh) {
  for (const char* leftover : {"ZORBAVEN.TMP", "zorbaven.tmp", "zoRbaven.tmp"}) {
    SCOPED_TRACE(leftover);
    TempDir dir;
    dir.Write("ZORBAVEN.DAT", Lines(1, 12));
    dir.Write(leftover, std::string(1000, 'x') + "\r\n");
    dir.MakeOld(leftover);
    PutCompanions(dir, 1, 11);
    ExpectSuccess(Listtrim({dir.path()}));
    EXPECT_EQ(dir.Contents(), Completed(TrimmedList()));
  }
}

// Names made to share an unkeyed hash with the list, the temporary or a
// companion are plain files beside them: the run is a complete one.
TEST(ListtrimNames, NamesForgedForTheRunsKeysChangeNothing) {
  for (const char* forged : {"ZORBAVENDAT-$N3$XS%{}ZB", "ZORBAVENDAT-QF6-S582@HN",
                             "zorbavendat-$n3$xs%{}zb", "ZORBAVENDAT-=OF825EC&HR"}) {
    SCOPED_TRACE(forged);
    TempDir dir;
    dir.Write("ZORBAVEN.DAT", Lines(1, 12));
    PutCompanions(dir, 1, 11);
    dir.Write(forged, "forged");
    ExpectSuccess(Listtrim({dir.path()}));
    Listing expected = Completed(TrimmedList());
    expected[forged] = "forged";
    EXPECT_EQ(dir.Contents(), expected);
  }
}

// The list and the companions are found in any spelling. The new list takes
// the old list's spelling and each companion that of the companion it
// replaces, since each rename moves onto a case variant of the name the step
// just before freed.
TEST(ListtrimNames, TheNewListAndEachCompanionTakeTheSpellingOfTheFileTheyReplace) {
  auto spelled = [](const char* prefix, const char* extension, int first, int last) {
    std::vector<std::string> names;
    for (int k = first; k <= last; ++k) names.push_back(prefix + std::to_string(k) + extension);
    return names;
  };
  auto joined = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* what;
    std::string list;
    std::vector<std::string> companions;  // companions 1 .. 11
    const char* leftover = nullptr;       // a temporary left by an earlier run
  };
  const Case cases[] = {
      {"upper case, as DOS writes them", "ZORBAVEN.DAT", spelled("QUELTA", ".DAT", 1, 11)},
      {"lower case", "zorbaven.dat", spelled("quelta", ".dat", 1, 11)},
      {"mixed", "Zorbaven.Dat",
       joined({"Quelta1.dat", "QUELTA2.DAT", "quelta3.dat"},
              joined(spelled("QUELTA", ".DAT", 4, 10), {"qUELTA11.dAT"}))},
      {"spelling changing half-way", "zorbaven.dat",
       joined(spelled("QUELTA", ".DAT", 1, 5), spelled("quelta", ".dat", 6, 11))},
      {"a leftover temporary in other case", "zorbaven.dat", spelled("QUELTA", ".DAT", 1, 11),
       "ZORBAVEN.TMP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Write(c.list, Lines(1, 12));
    for (int k = 1; k <= 11; ++k) dir.Write(c.companions[k - 1], CompanionBytes(k));
    if (c.leftover != nullptr) {
      dir.Write(c.leftover, "left over");
      dir.MakeOld(c.leftover);
    }
    ExpectSuccess(Listtrim({dir.path()}));
    Listing expected = {{c.list, TrimmedList()}};
    for (int k = 1; k <= 10; ++k) expected[c.companions[k - 1]] = CompanionBytes(k + 1);
    EXPECT_EQ(dir.Contents(), expected);
  }
}

TEST(ListtrimDirectory, NoArgumentOrATrailingSeparatorWorks) {
  for (bool withArgument : {false, true}) {
    SCOPED_TRACE(withArgument ? "trailing separator" : "no argument");
    TempDir dir;
    dir.Write("ZORBAVEN.DAT", Lines(1, 12));
    PutCompanions(dir, 1, 11);
    RunOptions options;
    options.workingDirectory = dir.path();
    std::vector<std::string> args;
    if (withArgument) args = {dir.path() + "/"};
    ExpectSuccess(Listtrim(args, options));
    EXPECT_EQ(dir.Contents(), Completed(TrimmedList()));
  }
}

TEST(ListtrimDirectory, BadDirectoriesAndDrivePrefixesChangeNothing) {
  TempDir dir;
  dir.Write("ZORBAVEN.DAT", Lines(1, 12));
  PutCompanions(dir, 1, 11);
  const Listing before = dir.Contents();
  struct Case {
    std::string argument;
    int code;
  };
  const Case cases[] = {
      {dir / "missing", 3},
      {dir / "missing/deeper", 3},
      {dir / "QUELTA1.DAT", 3},
      {dir.path() + "/" + std::string(130, 'd'), 3},  // longer than a directory path
      {"x:", 15},
      {"X:", 15},
#ifdef _WIN32
      // Drive letters are real here: C: exists, so its missing path is 3.
      {"c:\\telegard\\text", 3},
      {"Q:\\telegard\\text", 15},
#else
      {"c:\\telegard\\text", 15},
#endif
      {"1:", 15},
      {":", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    RunOptions options;
    options.workingDirectory = dir.path();
    ExpectFailure(Listtrim({c.argument, "extra", "words"}, options), c.code, site::kChangeDir);
    EXPECT_EQ(dir.Contents(), before);
  }
}

TEST(ListtrimOutput, AClosedPipeOnStandardOutputKeepsTheRunsExitCode) {
  TempDir dir;
  RunOptions options;
  options.stdoutClosedPipe = true;
  RunResult result = Listtrim({dir.path()}, options);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.errors, "");
}

// ---- Break -----------------------------------------------------------------------------

// Signals, locks and /proc: POSIX only.
#ifndef _WIN32

// Ended by the break: 255, and nothing written.
void ExpectBrokenOff(const RunResult& result) {
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exitCode, 255);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.errors, "");
}

using testing_support::ReadProcFile;

// The directory locked by the test, as another run or any account that can
// read the directory can lock it.
class LockedDirectory {
 public:
  explicit LockedDirectory(const std::string& path)
      : fd_(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    locked_ = fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  ~LockedDirectory() {
    if (fd_ >= 0) close(fd_);
  }
  LockedDirectory(const LockedDirectory&) = delete;
  LockedDirectory& operator=(const LockedDirectory&) = delete;
  bool Locked() const { return locked_; }
  void Unlock() {
    if (locked_) flock(fd_, LOCK_UN);
    locked_ = false;
  }

 private:
  int fd_;
  bool locked_ = false;
};

// Whether the program is waiting for the directory's lock: asleep between two
// tries, or in one.
bool WaitingForTheLock(int pid) {
  if (std::string emulator = testing_support::Emulator(); !emulator.empty()) {
    // Under an emulator the process is the emulator's and its calls are the
    // build machine's: asleep counts as waiting.
    if (ReadProcFile(pid, "comm") != emulator + "\n") return false;
    std::string stat = ReadProcFile(pid, "stat");
    std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
  }
  if (ReadProcFile(pid, "comm") != "listtrim\n") return false;
  std::istringstream syscall(ReadProcFile(pid, "syscall"));
  long number = -1;
  syscall >> number;
  return number == SYS_clock_nanosleep || number == SYS_nanosleep || number == SYS_flock;
}

// A run waits while the directory is locked: it goes on once the lock is
// given up, and a break while it waits ends it at once, changing nothing.
TEST(ListtrimLock, ARunWaitsForTheLockAndABreakEndsTheWait) {
  struct Case {
    const char* what;
    bool sendBreak;  // otherwise the lock is given up
  };
  for (Case c : {Case{"lock given up", false}, Case{"break", true}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Write("ZORBAVEN.DAT", Lines(1, 12));
    PutCompanions(dir, 1, 11);
    const Listing before = dir.Contents();
    LockedDirectory lock(dir.path());
    ASSERT_TRUE(lock.Locked());
    bool waiting = false;
    bool untouched = false;
    RunOptions options;
    options.whileRunning = [&](int pid) {
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!(waiting = WaitingForTheLock(pid)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      // Still waiting a little later, and nothing changed meanwhile. It
      // wakes every few milliseconds to ask again, so one look may find it
      // between two waits: it counts as waiting when any of a few looks does.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      bool still = false;
      for (int look = 0; waiting && !still && look < 50; ++look) {
        still = WaitingForTheLock(pid);
        if (!still) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      waiting = waiting && still;
      untouched = dir.Contents() == before;
      if (c.sendBreak && waiting) {
        kill(pid, SIGINT);
      } else {
        lock.Unlock();
      }
    };
    RunResult result = Listtrim({dir.path()}, options);
    EXPECT_TRUE(waiting) << "listtrim never waited for the lock";
    EXPECT_TRUE(untouched) << "listtrim changed the directory while it waited";
    if (c.sendBreak) {
      ExpectBrokenOff(result);
      EXPECT_EQ(dir.Contents(), before);
    } else {
      ExpectSuccess(result);
      EXPECT_EQ(dir.Contents(), Completed(TrimmedList()));
    }
  }
}

// Anyone who can read the directory can lock it for ever: the run waits 10 s
// at most, then fails its change of directory with 5, nothing changed. Run
// without an argument, in the current directory, which is locked all the same.
TEST(ListtrimLock, ADirectoryLockedForTenSecondsEndsTheRunWith5) {
  TempDir dir;
  dir.Write("ZORBAVEN.DAT", Lines(1, 12));
  PutCompanions(dir, 1, 11);
  const Listing before = dir.Contents();
  LockedDirectory lock(dir.path());
  ASSERT_TRUE(lock.Locked());
  RunOptions options;
  options.workingDirectory = dir.path();
  auto start = std::chrono::steady_clock::now();
  RunResult result = Listtrim({}, options);
  auto waited = std::chrono::steady_clock::now() - start;
  ExpectFailure(result, 5, site::kChangeDir);
  EXPECT_EQ(dir.Contents(), before);
  EXPECT_GE(waited, std::chrono::seconds(10));
  EXPECT_LT(waited, std::chrono::seconds(12));
}

// With -v the same end names its cause: the lock another run kept, not the
// words of a system error.
TEST(ListtrimLock, ALockKeptTooLongIsNamedInTheVerboseErrorLine) {
  TempDir dir;
  dir.Write("ZORBAVEN.DAT", Lines(1, 12));
  PutCompanions(dir, 1, 11);
  const Listing before = dir.Contents();
  LockedDirectory lock(dir.path());
  ASSERT_TRUE(lock.Locked());
  RunResult result = Listtrim({"-v", dir.path()});
  EXPECT_EQ(result.exitCode, 5);
  EXPECT_EQ(result.output, testing_support::ReportLine(5, site::kChangeDir));
  EXPECT_EQ(result.errors, "listtrim: cannot lock the directory '" + dir.path() +
                               "': another run kept the directory locked for 10 seconds\n");
  EXPECT_EQ(dir.Contents(), before);
}

TEST(ListtrimBreak, ABreakPendingAtStartEndsTheRunBeforeItsFirstStep) {
  TempDir dir;
  dir.Write("ZORBAVEN.DAT", Lines(1, 12));
  PutCompanions(dir, 1, 11);
  const Listing before = dir.Contents();
  RunOptions options;
  options.breakPending = true;
  RunResult result = Listtrim({dir.path()}, options);
  ExpectBrokenOff(result);
  EXPECT_EQ(dir.Contents(), before);
}

TEST(ListtrimBreak, ABreakIgnoredAtStartStaysIgnored) {
  // The break is also pending: a run that listened for it would end with 255.
  TempDir dir;
  dir.Write("ZORBAVEN.DAT", Lines(1, 12));
  PutCompanions(dir, 1, 11);
  RunOptions options;
  options.breakIgnored = true;
  options.breakPending = true;
  ExpectSuccess(Listtrim({dir.path()}, options));
  EXPECT_EQ(dir.Contents(), Completed(TrimmedList()));
}
#endif

}  // namespace
