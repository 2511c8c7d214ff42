// listtrim beside the board, as root beside a board account: whatever the
// board writes while a run works is never lost. strace holds the run in the
// synchronisation of its temporary, after the list is read and before it is
// deleted, while the board (another uid, through setpriv) saves its list or
// a second case variant of the list's name appears. And the new list keeps
// the old one's access ACL, so the board can still write it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/reliability/traced_run.h"
#include "tests/support/listtrim_fixture.h"
#include "tests/support/run_program.h"

namespace {

using testing_support::Companion;
using testing_support::CompanionBytes;
using testing_support::kList;
using testing_support::kTemporary;
using testing_support::Lines;
using testing_support::ProgramPath;
using testing_support::ReportLine;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::TrimmedList;
using Listing = std::map<std::string, std::string>;

// The board's account.
constexpr unsigned kBoard = 4242;

// Runs the shell command as the board when the test is root, else as itself.
RunResult AsBoard(const std::string& command) {
  if (geteuid() != 0) return RunProgram("sh", {"-c", command});
  return RunProgram("setpriv",
                    {"--reuid=" + std::to_string(kBoard), "--regid=" + std::to_string(kBoard),
                     "--clear-groups", "sh", "-c", command});
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// The board's directory: its list and the companions, the directory and the
// list the board's own.
void LayBoard(const TempDir& dir) {
  dir.Write(kList, Lines(1, 12));
  for (int k = 1; k <= 11; ++k) dir.Write(Companion(k), CompanionBytes(k));
  if (geteuid() == 0) {
    ASSERT_EQ(chown(dir.path().c_str(), kBoard, kBoard), 0);
    ASSERT_EQ(chown((dir / kList).c_str(), kBoard, kBoard), 0);
  }
}

struct Save {
  const char* name;
  // Run by the board (the directory is "$D") while the run is held.
  const char* command;
  // The directory's entries the save changes, with their bytes afterwards.
  Listing changed;
  // The cause the run's error line (--verbose) gives.
  const char* cause;
};

const Save kSaves[] = {
    {"ANewListRenamedOverTheList",
     "printf 'board list\\r\\nnew entry\\r\\n' > \"$D/zorbaven.new\" && "
     "mv \"$D/zorbaven.new\" \"$D/ZORBAVEN.DAT\"",
     {{"ZORBAVEN.DAT", "board list\r\nnew entry\r\n"}},
     "the list changed during the run"},
    {"TheListRewrittenInPlace",
     "printf 'board list\\r\\nnew entry\\r\\n' > \"$D/ZORBAVEN.DAT\"",
     {{"ZORBAVEN.DAT", "board list\r\nnew entry\r\n"}},
     "the list changed during the run"},
    // Of the same size: its modification time tells (a rewrite within one tick
    // of the file system's clock would not).
    {"TheListRewrittenInPlaceWithTheSameSize",
     "sleep 0.01; tr 'e' 'E' < \"$D/ZORBAVEN.DAT\" > \"$D/x\" && cat \"$D/x\" > "
     "\"$D/ZORBAVEN.DAT\" "
     "&& rm \"$D/x\"",
     {},
     "the list changed during the run"},
    // A second case variant, as an emulator with a stale name cache leaves it.
    {"ASecondCaseVariantAppears",
     "printf 'stale list\\r\\n' > \"$D/zorbaven.dat\"",
     {{"zorbaven.dat", "stale list\r\n"}},
     "another spelling of the name stands beside it"},
};

void PrintTo(const Save& save, std::ostream* out) { *out << save.name; }

class BoardSaves : public testing::TestWithParam<Save> {
 protected:
  void SetUp() override {
    if (std::string why = traced_run::WhyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  }
};

// The run stops at the delete with 5, its error line naming the cause: the
// board's list stays as the board left it, the companions untouched, the
// temporary holds this run's trim of the list it read. The next run, on the
// board's list, completes.
TEST_P(BoardSaves, DuringARunAreNeverLost) {
  const Save& save = GetParam();
  TempDir dir;
  TempDir scratch;
  LayBoard(dir);
  traced_run::Result result;
  std::thread run([&] {
    result = traced_run::Run(ProgramPath("listtrim"), {"--verbose", dir.path()},
                             "fsync:delay_enter=400000:when=1", scratch.path());
  });
  // The temporary is written whole just before its synchronisation, in which
  // strace holds the run for 400 ms.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto written = [&] {
    try {
      return dir.Exists(kTemporary) && dir.Read(kTemporary) == TrimmedList();
    } catch (const std::runtime_error&) {
      return false;
    }
  };
  while (!written() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  std::string sameSize = Lines(1, 12);
  for (char& c : sameSize)
    if (c == 'e') c = 'E';
  RunResult saved = AsBoard("D=" + Quoted(dir.path()) + "; " + save.command);
  run.join();
  ASSERT_EQ(saved.exitCode, 0) << saved.errors;

  Listing expected;
  for (int k = 1; k <= 11; ++k) expected[Companion(k)] = CompanionBytes(k);
  expected[kList] = save.changed.count(kList) != 0 ? save.changed.at(kList)
                    : save.changed.empty()         ? sameSize
                                                   : Lines(1, 12);
  for (const auto& [name, bytes] : save.changed) expected[name] = bytes;
  expected[kTemporary] = TrimmedList();
  EXPECT_EQ(result.exitCode, 5);
  EXPECT_EQ(result.output, ReportLine(5, site::kEraseFile));
  EXPECT_EQ(result.errors,
            std::string("listtrim: cannot replace 'ZORBAVEN.DAT': ") + save.cause + "\n");
  EXPECT_EQ(dir.Contents(), expected);
  if (save.changed.count("zorbaven.dat") != 0) return;  // two variants: see listtrim_test
  // The next run clears the temporary and trims the board's list.
  RunResult next = RunProgram(ProgramPath("listtrim"), {dir.path()});
  EXPECT_EQ(next.exitCode, 0) << next.output;
  EXPECT_FALSE(dir.Exists(kTemporary));
}

INSTANTIATE_TEST_SUITE_P(Listtrim, BoardSaves, testing::ValuesIn(kSaves),
                         [](const testing::TestParamInfo<Save>& info) { return info.param.name; });

// The board saves DOS-style: it writes ZORBAVEN.TMP (the temporary's name as
// DOS spells it), deletes the list, then renames its file to the list's name
// (a DOS rename never replaces). strace holds the run at its start (the look
// for leftovers), at the synchronisation of its temporary and at its rename,
// while the board takes the first steps of its save; the board finishes once
// the run has ended. Whatever the order, the board's entry is never lost, and
// a run that ends with 0 has made its own trim the list, never the board's file.
TEST(BoardDosSave, BesideATrimNoEntryIsLostAndTheBoardsFileNeverBecomesTheRunsList) {
  if (std::string why = traced_run::WhyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  const std::string boardList = Lines(1, 12) + "board entry\r\n";
  const std::string steps[] = {
      "printf '%s' " + Quoted(boardList) + " > \"$D/ZORBAVEN.TMP\"",
      "rm -f \"$D/ZORBAVEN.DAT\"",
      "ln \"$D/ZORBAVEN.TMP\" \"$D/ZORBAVEN.DAT\" 2>/dev/null && rm \"$D/ZORBAVEN.TMP\"",
  };
  struct Hold {
    const char* what;
    std::vector<std::string> injects;
    std::vector<std::string> calls;  // as the trace shows one while the run is held
  };
  // The rename is a link and an unlink where the host uses generic calls only.
  const Hold holds[] = {
      {"start", {"getdents64:delay_enter=1000000:when=1"}, {"getdents64("}},
      {"sync", {"fsync:delay_enter=1000000:when=1"}, {"fsync("}},
      {"rename",
       {"renameat2:delay_enter=1000000:when=1", "linkat:delay_enter=1000000:when=1"},
       {"renameat2(", "linkat("}},
  };
  for (const Hold& hold : holds) {
    for (int taken = 1; taken <= 3; ++taken) {
      SCOPED_TRACE(std::string("held at its ") + hold.what +
                   ", the board's steps taken meanwhile: " + std::to_string(taken));
      TempDir dir;
      TempDir scratch;
      LayBoard(dir);
      const std::string trace = scratch / "trace";
      traced_run::Result result;
      std::thread run([&] {
        result =
            traced_run::Run(ProgramPath("listtrim"), {dir.path()}, hold.injects, scratch.path());
      });
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      auto held = [&] {
        std::ifstream in(trace);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const std::string& call : hold.calls)
          if (text.find(call) != std::string::npos) return true;
        return false;
      };
      bool wasHeld = false;
      while (!(wasHeld = held()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      if (!wasHeld) {
        run.join();
        FAIL() << "the run was never held";
      }
      const std::string at = "D=" + Quoted(dir.path()) + "; ";
      for (int step = 0; step < taken; ++step) AsBoard(at + steps[step]);
      run.join();
      // The run's own trim, or nothing at the list's name: never the board's file.
      if (result.exitCode == 0) {
        EXPECT_EQ(dir.Read(kList), TrimmedList());
      } else {
        EXPECT_TRUE(result.exitCode == 2 || result.exitCode == 5) << result.output;
      }
      // At its start the board's save is young (it stops the run at the
      // temporary's creation) or has replaced the list the run read.
      if (hold.what == std::string("start")) {
        EXPECT_EQ(result.exitCode, 5);
      }
      for (int step = taken; step < 3; ++step) AsBoard(at + steps[step]);
      bool kept = false;
      for (const auto& [name, bytes] : dir.Contents()) kept = kept || bytes == boardList;
      EXPECT_TRUE(kept) << "the board's save is lost";
    }
  }
}

// A list root's own, 0644, with an entry that lets the board write it: after
// a run the new list has the same access ACL, the same mode, and the board
// can still write it.
TEST(ListtrimAcl, TheNewListKeepsTheListsAccessAcl) {
#ifdef BBS_GENERIC_POSIX
  GTEST_SKIP() << "built on generic POSIX calls only, which have no ACLs (Linux keeps them as "
                  "extended attributes)";
#endif
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give the list to root beside the board";
  if (RunProgram("sh", {"-c", "command -v setfacl getfacl"}).exitCode != 0)
    GTEST_SKIP() << "setfacl and getfacl (Debian's acl) are not installed";
  TempDir dir;
  LayBoard(dir);
  const std::string list = dir / kList;
  ASSERT_EQ(chown(list.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(list.c_str(), 0644), 0);
  if (RunProgram("setfacl", {"-m", "u:" + std::to_string(kBoard) + ":rw-", list}).exitCode != 0)
    GTEST_SKIP() << "the file system here keeps no ACLs";
  const std::string before = RunProgram("getfacl", {"-c", "-n", list}).output;
  struct stat was;
  ASSERT_EQ(stat(list.c_str(), &was), 0);

  RunResult result = RunProgram(ProgramPath("listtrim"), {dir.path()});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(dir.Read(kList), TrimmedList());
  EXPECT_EQ(RunProgram("getfacl", {"-c", "-n", list}).output, before);
  EXPECT_NE(before.find("user:" + std::to_string(kBoard) + ":rw-"), std::string::npos) << before;
  struct stat now;
  ASSERT_EQ(stat(list.c_str(), &now), 0);
  EXPECT_EQ(now.st_mode & 07777, was.st_mode & 07777);
  EXPECT_EQ(now.st_uid, 0u);
  EXPECT_EQ(AsBoard("printf 'board entry\\r\\n' >> " + Quoted(list)).exitCode, 0)
      << "the board can no longer write the list";
}

// The new list's ACL and user.* attributes are the old list's, not the
// directory's: a default ACL on the directory gives a list without an ACL of
// its own none (as sed -i leaves it), and Samba's user.DOSATTRIB and the
// like are kept as cp --preserve=xattr keeps them.
TEST(ListtrimAcl, TheNewListTakesTheListsAclAndUserAttributesNotTheDirectorys) {
#ifdef BBS_GENERIC_POSIX
  GTEST_SKIP() << "built on generic POSIX calls only, which have no ACLs or extended attributes";
#endif
  if (RunProgram("sh", {"-c", "command -v setfacl getfacl setfattr getfattr"}).exitCode != 0)
    GTEST_SKIP() << "setfacl, getfacl (Debian's acl), setfattr and getfattr (attr) are not "
                    "installed";
  TempDir dir;
  LayBoard(dir);
  const std::string list = dir / kList;
  ASSERT_EQ(chmod(list.c_str(), 0640), 0);
  if (RunProgram("setfacl", {"-d", "-m", "u:4243:rw", dir.path()}).exitCode != 0)
    GTEST_SKIP() << "the file system here keeps no ACLs";
  if (RunProgram("setfattr", {"-n", "user.DOSATTRIB", "-v", "0x20", list}).exitCode != 0 ||
      RunProgram("setfattr", {"-n", "user.board", "-v", "kept", list}).exitCode != 0)
    GTEST_SKIP() << "the file system here keeps no user.* attributes";
  const std::string attributes =
      RunProgram("getfattr", {"--absolute-names", "-d", "-e", "hex", "-m", "^user\\.", list})
          .output;

  RunResult result = RunProgram(ProgramPath("listtrim"), {dir.path()});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(dir.Read(kList), TrimmedList());
  EXPECT_EQ(RunProgram("getfacl", {"-c", "-n", list}).output,
            "user::rw-\ngroup::r--\nother::---\n\n");
  EXPECT_EQ(RunProgram("getfattr", {"--absolute-names", "-d", "-e", "hex", "-m", "^user\\.", list})
                .output,
            attributes);
  EXPECT_NE(attributes.find("user.DOSATTRIB=0x20"), std::string::npos) << attributes;
  struct stat now;
  ASSERT_EQ(stat(list.c_str(), &now), 0);
  EXPECT_EQ(now.st_mode & 07777, 0640u);
}

}  // namespace
