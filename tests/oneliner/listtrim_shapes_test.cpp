// listtrim in a text directory that other accounts write: links, FIFOs,
// devices and directories at the temporary's name or at the list's, leftovers
// in several letter cases, and lists of other owners and modes. Beside the
// directory stands a second one, "outside", with a file and a file only its
// owner may read; no run may change either. Every run is bounded in time, so
// a run that blocks fails instead of stalling the suite.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/listtrim_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/unchanged.h"

namespace {

using testing_support::Companion;
using testing_support::CompanionBytes;
using testing_support::ExpectFailure;
using testing_support::ExpectSuccess;
using testing_support::kList;
using testing_support::kTemporary;
using testing_support::Lines;
using testing_support::Listing;
using testing_support::Place;
using testing_support::ProgramPath;
using testing_support::RunLeavingUnchanged;
using testing_support::RunOptions;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::TrimmedList;

// Far more than any run takes; a run still going then is blocked.
constexpr const char* kTimeLimitSeconds = "5";

const std::string kOldList = Lines(1, 12);

std::string Octal(unsigned value) {
  char text[16];
  (void)std::snprintf(text, sizeof text, "%04o", value);
  return text;
}

std::string Owner(unsigned uid, unsigned gid) {
  return std::to_string(uid) + ":" + std::to_string(gid);
}

// Each entry as what it holds (its bytes, or "<link TARGET>", "<fifo>",
// "<dir>", "<special>"), its owner and its mode; with stamps also its inode
// and modification time, which tell a file left alone from one replaced.
Listing Look(const TempDir& dir, bool stamps) {
  Listing look;
  for (const auto& [name, what] : dir.Contents()) {
    struct stat status;
    if (lstat((dir / name).c_str(), &status) != 0) continue;
    std::string& seen = look[name];
    seen = what + " " + Owner(status.st_uid, status.st_gid) + " " + Octal(status.st_mode & 07777);
    if (stamps) {
      seen += " inode " + std::to_string(status.st_ino) + " mtime " +
              std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec);
    }
  }
  return look;
}

std::string Mine(const std::string& bytes, unsigned mode = 0644) {
  return bytes + " " + Owner(geteuid(), getegid()) + " " + Octal(mode);
}

// A test's two directories: the text directory and the one beside it.
struct Board {
  TempDir dir;
  TempDir outside;

  Board() {
    Put(dir, kList, kOldList, 0644);
    for (int k = 1; k <= 11; ++k) Put(dir, Companion(k), CompanionBytes(k), 0644);
    Put(outside, "file", "bytes outside\r\n", 0644);
    Put(outside, "root-only", "a secret\r\n", 0600);
  }

  static void Put(const TempDir& in, const std::string& name, const std::string& bytes,
                  mode_t mode) {
    in.Write(name, bytes);
    EXPECT_EQ(chmod((in / name).c_str(), mode), 0);
  }

  // The outside directory's name seen from the text directory.
  std::string OutsideFromDir() const {
    return "../" + outside.path().substr(outside.path().rfind('/') + 1);
  }
};

// listtrim on the board's directory, with the given umask when not empty,
// ended by SIGKILL when it takes longer than the time limit.
RunResult Listtrim(const Board& board, const std::string& umask = "",
                   std::vector<std::string> wrapper = {}) {
  RunOptions options;
  options.wrapper = {"timeout", "-s", "KILL", kTimeLimitSeconds};
  options.wrapper.insert(options.wrapper.end(), wrapper.begin(), wrapper.end());
  if (!umask.empty()) {
    for (const char* word : {"sh", "-c"}) options.wrapper.push_back(word);
    options.wrapper.push_back("umask " + umask + "; exec \"$0\" \"$@\"");
  }
  RunResult result = RunProgram(ProgramPath("listtrim"), {board.dir.path()}, options);
  EXPECT_NE(result.exitCode, 128 + 9) << "the run was still going after the time limit";
  EXPECT_NE(result.signal, 9) << "the run was still going after the time limit";
  return result;
}

// The board's directories as places no run may change, looked at with stamps.
Place TextDirectory(const Board& board) {
  return {"the text directory", [&board] { return Look(board.dir, true); }};
}
Place Outside(const Board& board) {
  return {"the outside directory", [&board] { return Look(board.outside, true); }};
}

// The directory after a complete run of the untouched list: the new list (a
// file of its own, with owner and mode as given), the companions moved down,
// and nothing else, no temporary in any letter case.
void ExpectCompleted(const Board& board, const std::string& listOwner, unsigned listMode) {
  Listing expected = {{kList, TrimmedList() + " " + listOwner + " " + Octal(listMode)}};
  for (int k = 1; k <= 10; ++k) expected[Companion(k)] = Mine(CompanionBytes(k + 1));
  EXPECT_EQ(Look(board.dir, false), expected);
  struct stat status;
  ASSERT_EQ(lstat((board.dir / kList).c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(status.st_nlink, 1u);
}

// ---- Leftovers at the temporary's name -------------------------------------------------

// Makes a shape at a name of the board's directory.
using Maker = std::function<int(const Board&, const std::string& at)>;

struct Leftover {
  const char* what;
  Maker make;
};

const char* const kTemporarySpellings[] = {"zoRbaven.tmp", "ZORBAVEN.TMP"};

// Every shape removed at either spelling: the run completes, the new list is
// a plain file of its own, and nothing outside has changed.
void ExpectLeftoversRemoved(const std::vector<Leftover>& leftovers) {
  for (const Leftover& leftover : leftovers) {
    for (const char* at : kTemporarySpellings) {
      SCOPED_TRACE(std::string(leftover.what) + " at " + at);
      Board board;
      ASSERT_EQ(leftover.make(board, at), 0);
      board.dir.MakeOld(at);
      ExpectSuccess(RunLeavingUnchanged({Outside(board)}, [&] { return Listtrim(board); }));
      ExpectCompleted(board, Owner(geteuid(), getegid()), 0644);
    }
  }
}

int Symlink(const std::string& target, const Board& board, const std::string& at) {
  return symlink(target.c_str(), (board.dir / at).c_str());
}

TEST(ListtrimLeftovers, LinksFifosAndWritableFilesAreRemovedNeverWrittenThrough) {
  ExpectLeftoversRemoved({
      {"a link to the outside file",
       [](const Board& b, const std::string& at) { return Symlink(b.outside / "file", b, at); }},
      {"a link to the root-only file",
       [](const Board& b, const std::string& at) {
         return Symlink(b.outside / "root-only", b, at);
       }},
      {"a dangling link",
       [](const Board& b, const std::string& at) { return Symlink(b.outside / "none", b, at); }},
      {"a relative link",
       [](const Board& b, const std::string& at) {
         return Symlink(b.OutsideFromDir() + "/file", b, at);
       }},
      {"a hard link to the outside file",
       [](const Board& b, const std::string& at) {
         return link((b.outside / "file").c_str(), (b.dir / at).c_str());
       }},
      {"a hard link to the list",
       [](const Board& b, const std::string& at) {
         return link((b.dir / kList).c_str(), (b.dir / at).c_str());
       }},
      {"a FIFO",
       [](const Board& b, const std::string& at) { return mkfifo((b.dir / at).c_str(), 0666); }},
      {"a writable file",
       [](const Board& b, const std::string& at) {
         b.dir.Write(at, "stale bytes\r\n");
         return chmod((b.dir / at).c_str(), 0200);
       }},
  });
}

TEST(ListtrimLeftovers, ADeviceIsRemovedNeverOpened) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a device node";
  {
    TempDir probe;
    if (mknod((probe / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
      GTEST_SKIP() << "cannot make a device node here";
  }
  ExpectLeftoversRemoved({{"a character device", [](const Board& b, const std::string& at) {
                             return mknod((b.dir / at).c_str(), S_IFCHR | 0666, makedev(1, 3));
                           }}});
}

TEST(ListtrimLeftovers, AReadOnlyFileOrADirectoryStopsTheCreateChangingNothing) {
  const Leftover leftovers[] = {
      {"a read-only file",
       [](const Board& b, const std::string& at) {
         b.dir.Write(at, "kept\r\n");
         return chmod((b.dir / at).c_str(), 0444);
       }},
      {"a directory",
       [](const Board& b, const std::string& at) { return mkdir((b.dir / at).c_str(), 0755); }},
  };
  for (const Leftover& leftover : leftovers) {
    for (const char* at : kTemporarySpellings) {
      SCOPED_TRACE(std::string(leftover.what) + " at " + at);
      Board board;
      ASSERT_EQ(leftover.make(board, at), 0);
      // A writable variant beside it is not removed either: the step changes
      // nothing before it knows it can go on.
      const std::string other = at == std::string(kTemporary) ? "Zorbaven.tmp" : kTemporary;
      board.dir.Write(other, "stale bytes\r\n");
      ExpectFailure(RunLeavingUnchanged({TextDirectory(board), Outside(board)},
                                        [&] { return Listtrim(board); }),
                    5, site::kCreateTemporary);
    }
  }
}

// Left by an emulator and by a stopped run: the file this run writes is the
// one that becomes the list.
TEST(ListtrimLeftovers, SeveralCaseVariantsAreAllRemovedAndTheRightListCarriedOn) {
  const std::vector<std::vector<std::string>> cases = {
      {"ZORBAVEN.TMP", "zoRbaven.tmp"},
      {"ZORBAVEN.TMP", "Zorbaven.tmp", "zorbaven.TMP"},
  };
  for (const std::vector<std::string>& variants : cases) {
    SCOPED_TRACE(variants.front() + " and " + std::to_string(variants.size() - 1) + " more");
    Board board;
    for (const std::string& variant : variants) {
      board.dir.Write(variant, "stale " + variant + "\r\n");
      board.dir.MakeOld(variant);
    }
    ExpectSuccess(Listtrim(board));
    ExpectCompleted(board, Owner(geteuid(), getegid()), 0644);
    // The next run cuts the list this one wrote.
    Board::Put(board.dir, Companion(11), CompanionBytes(12), 0644);
    ExpectSuccess(Listtrim(board));
    Listing expected = {{kList, TrimmedList(4)}};
    for (int k = 1; k <= 10; ++k) expected[Companion(k)] = CompanionBytes(k + 2);
    EXPECT_EQ(board.dir.Contents(), expected);
  }
}

// ---- A list that is no plain file ------------------------------------------------------

TEST(ListtrimListShapes, AListThatIsNoPlainFileEndsTheRunAtOnceChangingNothing) {
  const Leftover shapes[] = {
      {"a FIFO",
       [](const Board& b, const std::string& at) { return mkfifo((b.dir / at).c_str(), 0666); }},
      {"a link to /dev/zero",
       [](const Board& b, const std::string& at) { return Symlink("/dev/zero", b, at); }},
      {"a link to the root-only file",
       [](const Board& b, const std::string& at) {
         return Symlink(b.outside / "root-only", b, at);
       }},
      {"a link to the outside file",
       [](const Board& b, const std::string& at) { return Symlink(b.outside / "file", b, at); }},
      {"a link to itself",
       [](const Board& b, const std::string& at) { return Symlink(at, b, at); }},
      {"a directory",
       [](const Board& b, const std::string& at) { return mkdir((b.dir / at).c_str(), 0755); }},
      // Found by its letter case alone, it is refused just the same.
      {"a link at a case variant",
       [](const Board& b, const std::string&) {
         return Symlink(b.outside / "file", b, "zorbaven.dat");
       }},
  };
  for (const Leftover& shape : shapes) {
    SCOPED_TRACE(shape.what);
    Board board;
    ASSERT_EQ(unlink((board.dir / kList).c_str()), 0);
    ASSERT_EQ(shape.make(board, kList), 0);
    ExpectFailure(RunLeavingUnchanged({TextDirectory(board), Outside(board)},
                                      [&] { return Listtrim(board); }),
                  5, site::kOpenList);
  }
}

TEST(ListtrimListShapes, ALoopInTheDirectorysPathIsAPathNotFound) {
  Board board;
  ASSERT_EQ(symlink("loop", (board.dir / "loop").c_str()), 0);
  RunOptions options;
  options.wrapper = {"timeout", "-s", "KILL", kTimeLimitSeconds};
  ExpectFailure(
      RunLeavingUnchanged(
          {TextDirectory(board)},
          [&] { return RunProgram(ProgramPath("listtrim"), {board.dir / "loop/text"}, options); }),
      3, site::kChangeDir);
}

// ---- Owner, group and mode -------------------------------------------------------------

// The new list keeps the list's permission bits whatever the umask, and its
// owner and group when they are given (root runs only).
void ExpectModesKept(bool otherOwner) {
  const unsigned uid = otherOwner ? 1234 : geteuid();
  const unsigned gid = otherOwner ? 5678 : getegid();
  for (unsigned mode : {0600u, 0640u, 0664u, 0604u, 02644u}) {
    for (const char* umask : {"077", "000"}) {
      SCOPED_TRACE("mode " + Octal(mode) + ", umask " + umask);
      Board board;
      ASSERT_EQ(chown((board.dir / kList).c_str(), uid, gid), 0);
      ASSERT_EQ(chmod((board.dir / kList).c_str(), mode), 0);
      ExpectSuccess(Listtrim(board, umask));
      ExpectCompleted(board, Owner(uid, gid), mode);
    }
  }
}

TEST(ListtrimOwners, TheNewListKeepsTheModeWhateverTheUmask) { ExpectModesKept(false); }

TEST(ListtrimOwners, TheNewListKeepsAnotherAccountsOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the list another owner";
  ExpectModesKept(true);
}

// A run that may not give the owner (not root) keeps the mode and makes the
// new list its own.
TEST(ListtrimOwners, ARunThatCannotGiveTheOwnerKeepsTheMode) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run listtrim as a second account";
  const std::vector<std::string> second = {"setpriv", "--reuid=1234", "--regid=5678",
                                           "--clear-groups"};
  // A build inside a home of mode 0700 (root's, say) is out of its reach.
  std::vector<std::string> reach(second.begin() + 1, second.end());
  for (const char* word : {"test", "-x"}) reach.push_back(word);
  reach.push_back(ProgramPath("listtrim"));
  if (RunProgram(second[0], reach).exitCode != 0)
    GTEST_SKIP() << "a second account cannot reach listtrim in the build directory";
  Board board;
  ASSERT_EQ(chmod(board.dir.path().c_str(), 0777), 0);
  ASSERT_EQ(chown((board.dir / kList).c_str(), 4321, 8765), 0);
  ASSERT_EQ(chmod((board.dir / kList).c_str(), 0646), 0);
  for (int k = 1; k <= 11; ++k) ASSERT_EQ(chown((board.dir / Companion(k)).c_str(), 1234, 5678), 0);
  ExpectSuccess(Listtrim(board, "022", second));
  Listing expected = {{kList, TrimmedList() + " 1234:5678 0646"}};
  for (int k = 1; k <= 10; ++k) expected[Companion(k)] = CompanionBytes(k + 1) + " 1234:5678 0644";
  EXPECT_EQ(Look(board.dir, false), expected);
}

// A read-only list stops the run at its delete; the temporary left then is
// writable, so it does not stand in the next run's way.
TEST(ListtrimOwners, AReadOnlyListLeavesAWritableTemporary) {
  Board board;
  ASSERT_EQ(chmod((board.dir / kList).c_str(), 0444), 0);
  ExpectFailure(Listtrim(board), 5, site::kEraseFile);
  Listing expected = {{kList, Mine(kOldList, 0444)}, {kTemporary, Mine(TrimmedList(), 0644)}};
  for (int k = 1; k <= 11; ++k) expected[Companion(k)] = Mine(CompanionBytes(k));
  EXPECT_EQ(Look(board.dir, false), expected);

  ASSERT_EQ(chmod((board.dir / kList).c_str(), 0644), 0);
  ExpectSuccess(Listtrim(board));
  ExpectCompleted(board, Owner(geteuid(), getegid()), 0644);
}

}  // namespace
