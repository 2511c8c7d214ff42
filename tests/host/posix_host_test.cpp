// The POSIX host layer: the errno table, case-blind name matching and its
// tie-break, the spellings a step frees, and the file rules the programs rely
// on, on real files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/posix/entries.h"
#include "host/posix/error_table.h"
#include "host/posix/no_replace.h"
#include "tests/support/in_temp_dir.h"
#include "tests/support/run_program.h"

namespace {

using host::posix::CodeOfErrno;
using host::posix::Doing;
using testing_support::TempDir;
using Listing = std::map<std::string, std::string>;

#ifdef BBS_ONE_KEY
// Every name under one key: names of the tests' own (ZORBAVEN.DAT beside
// QUELTA1.DAT, a leftover beside the list) all meet in each lookup.
class OneKey : public testing::Environment {
 public:
  void SetUp() override { host::posix::KeptEntries::FixKeyForTesting(1, 2, true); }
};
const testing::Environment* const kOneKey = testing::AddGlobalTestEnvironment(new OneKey);
#endif

// ---- The errno table ------------------------------------------------------------

// The rows that encode a rule rather than restate the table: what a call was
// doing decides some codes, and an error the table does not name has a default.
TEST(ErrorTable, TheKindOfCallAndTheDefault) {
  struct Row {
    int error;
    Doing doing;
    host::Code code;
  };
  const Row rows[] = {
      // A missing name is a missing file; a missing directory a missing path.
      {ENOENT, Doing::kNaming, 2},
      {ENOENT, Doing::kDirectory, 3},
      // A full medium: a transfer falls short; a full directory refuses the name.
      {ENOSPC, Doing::kTransfer, 101},
      {ENOSPC, Doing::kNaming, 5},
      {EDQUOT, Doing::kTransfer, 101},
      {EDQUOT, Doing::kNaming, 5},
      // The default: a failure the table does not name is a general failure.
      {EOVERFLOW, Doing::kNaming, 162},
      {0, Doing::kDirectory, 162},
  };
  for (const Row& row : rows)
    EXPECT_EQ(CodeOfErrno(row.error, row.doing), row.code)
        << "errno " << row.error << " doing " << static_cast<int>(row.doing);
}

// ---- Case-blind matching and its tie-break ---------------------------------------

// Works inside a fresh directory, with names relative to it: the test's
// directory is the host's text directory.
class HostFiles : public testing_support::InTempDir {
 protected:
  void SetUp() override {
    InTempDir::SetUp();
    ASSERT_EQ(host::ChangeDirectory(dir_.path().c_str()), 0);
  }
  void Put(std::initializer_list<const char*> names) {
    for (const char* name : names) dir_.Write(name, std::string("bytes of ") + name);
  }
  Listing Files() const { return dir_.Contents(); }

  // Deletes and renames through the host, keeping the spelling each freed.
  host::Code Delete(const char* name) {
    freed_.assign(std::string(name).size() + 1, '\0');
    host::Code code = host::DeleteFile(name, freed_.data());
    freed_.resize(code == 0 ? std::string(name).size() : 0);
    return code;
  }
  host::Code Rename(const char* oldName, const char* newName) {
    freed_.assign(std::string(oldName).size() + 1, '\0');
    host::Code code = host::RenameFile(oldName, newName, freed_.data());
    freed_.resize(code == 0 ? std::string(oldName).size() : 0);
    return code;
  }

  std::string freed_;

  // Writes bytes to a new file through the host, then closes it.
  static host::Code CreateWith(const char* name, const std::string& bytes) {
    host::File file;
    if (host::Code code = host::CreateForWriting(name, file); code != 0) return code;
    host::Code code = host::WriteFile(file, bytes.data(), bytes.size());
    if (host::Code closed = host::CloseFile(file); closed != 0) code = closed;
    return code;
  }
};

TEST_F(HostFiles, TheExactNameWinsOtherwiseTheFirstVariantInByteOrder) {
  struct Case {
    const char* wanted;
    std::vector<std::string> entries;
    const char* chosen;  // nullptr: nothing found
  };
  const Case cases[] = {
      {"ZORBAVEN.DAT", {"zorbaven.dat", "ZORBAVEN.DAT", "Zorbaven.Dat"}, "ZORBAVEN.DAT"},
      {"zoRbaven.tmp", {"zorbaven.tmp", "ZORBAVEN.TMP", "ZorBaven.tmp"}, "ZORBAVEN.TMP"},
      {"QUELTA3.DAT", {"quelta3.dat", "QUELTA30.DAT", "QUELTA3.DA"}, "quelta3.dat"},
      {"QUELTA3.DAT", {"QUELTA2.DAT", "QUELTA3.DAT.bak"}, nullptr},
      // Only ASCII letters fold: bytes above 7Fh must match exactly.
      {"\xE4"
       "b",
       {"\xC4"
        "B",
        "\xE4"
        "B"},
       "\xE4"
       "B"},
      {"a_b",
       {"A_B",
        "A\x7F"
        "B"},
       "A_B"},
  };
  for (const Case& c : cases) {
    TempDir here;
    for (const std::string& entry : c.entries) here.Write(entry, entry);
    const std::string wanted = here / c.wanted;
    host::File file;
    host::Code code = host::OpenForReading(wanted.c_str(), file);
    if (c.chosen == nullptr) {
      EXPECT_EQ(code, 2) << c.wanted;
      continue;
    }
    ASSERT_EQ(code, 0) << c.wanted;
    char bytes[64];
    std::size_t got = 0;
    EXPECT_EQ(host::ReadFile(file, bytes, sizeof bytes, got), 0);
    EXPECT_EQ(std::string(bytes, got), c.chosen) << c.wanted;
    EXPECT_EQ(host::CloseFile(file), 0);
  }
}

// A delete or a rename reports the exact spelling it freed; a rename takes its
// new name exactly as given, also a case variant of the name just freed
// (which spelling a renumbering keeps is the core's choice).
TEST_F(HostFiles, DeleteAndRenameReportTheSpellingTheyFreedAndRenameAsTold) {
  ASSERT_EQ(mkdir("sub", 0755), 0);
  Put({"KALVEX2.MSG", "Kalvex3.Msg", "sub/Quelta1.Dat"});
  EXPECT_EQ(Delete("kalvex2.msg"), 0);
  EXPECT_EQ(freed_, "KALVEX2.MSG");
  EXPECT_EQ(Rename("kalvex3.msg", "kalvex2.msg"), 0);
  EXPECT_EQ(freed_, "Kalvex3.Msg");
  EXPECT_EQ(Delete("sub/QUELTA1.DAT"), 0);
  EXPECT_EQ(freed_, "sub/Quelta1.Dat");
  EXPECT_EQ(Files(), (Listing{{"kalvex2.msg", "bytes of Kalvex3.Msg"}, {"sub", "<dir>"}}));
}

// ---- File rules on real files ---------------------------------------------------

// Works inside a fresh directory, with names relative to it.

TEST_F(HostFiles, DeleteFindsTheExactNameElseTheFirstVariantInByteOrder) {
  Put({"abc", "ABC", "Abc"});
  EXPECT_EQ(Delete("abc"), 0);
  EXPECT_EQ(Files(), (Listing{{"ABC", "bytes of ABC"}, {"Abc", "bytes of Abc"}}));
  EXPECT_EQ(Delete("aBc"), 0);
  EXPECT_EQ(Files(), (Listing{{"Abc", "bytes of Abc"}}));
  EXPECT_EQ(Delete("abC"), 0);
  EXPECT_EQ(Files(), Listing{});
  EXPECT_EQ(Delete("abc"), 2);
}

TEST_F(HostFiles, RenameOntoAnyCaseVariantOfAnExistingNameFailsWith5) {
  ASSERT_EQ(mkdir("Sub", 0755), 0);
  Put({"source", "TARGET", "Other"});
  const Listing before = Files();
  for (const char* taken : {"TARGET", "target", "Target", "other", "sub", "SUB"}) {
    EXPECT_EQ(Rename("source", taken), 5) << taken;
    EXPECT_EQ(Rename("SOURCE", taken), 5) << taken;
    EXPECT_EQ(Files(), before) << taken;
  }
}

TEST_F(HostFiles, RenameFindsTheSourceInAnyCaseAndGivesTheNewNameAsWritten) {
  ASSERT_EQ(mkdir("sub", 0755), 0);
  Put({"quelta3.dat", "sub/Zorbaven.Tmp"});
  EXPECT_EQ(Rename("QUELTA3.DAT", "QUELTA2.DAT"), 0);
  EXPECT_EQ(Rename("sub/ZORBAVEN.TMP", "sub/ZORBAVEN.DAT"), 0);
  EXPECT_EQ(Rename("sub/ZORBAVEN.DAT", "moved.dat"), 0);
  EXPECT_EQ(Files(), (Listing{{"QUELTA2.DAT", "bytes of quelta3.dat"},
                              {"moved.dat", "bytes of sub/Zorbaven.Tmp"},
                              {"sub", "<dir>"}}));
  EXPECT_EQ(Rename("QUELTA3.DAT", "QUELTA4.DAT"), 2);
}

TEST_F(HostFiles, CreateRemovesEveryLeftoverVariantAndGivesTheNameAsWritten) {
  EXPECT_EQ(CreateWith("zoRbaven.tmp", "new"), 0);
  EXPECT_EQ(Files(), (Listing{{"zoRbaven.tmp", "new"}}));
  Put({"ZORBAVEN.TMP", "Zorbaven.Tmp"});
  dir_.MakeOld("ZORBAVEN.TMP");
  dir_.MakeOld("Zorbaven.Tmp");
  EXPECT_EQ(CreateWith("zoRbaven.tmp", "again"), 0);
  EXPECT_EQ(Files(), (Listing{{"zoRbaven.tmp", "again"}}));
}

// Another spelling of a name about to be created is another program's save
// in progress while it is young (its own time, a link's not its target's):
// the creation stops with 5 and removes nothing. Older, it is a leftover.
TEST_F(HostFiles, AYoungOtherSpellingStopsTheCreateAnOldOneIsALeftover) {
  struct timespec now;
  ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &now), 0);
  struct Case {
    const char* what;
    long long secondsBack;  // of the variant's own modification time
    bool link;
    host::Code code;
  };
  const Case cases[] = {
      {"written just now", 0, false, 5},
      {"written 9 s ago", 9, false, 5},
      {"stamped an hour ahead", -3600, false, 5},
      {"a link made just now to an old file", 0, true, 5},
      {"written 11 s ago", 11, false, 0},
      {"a link made a minute ago to a new file", 60, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir here;
    ASSERT_EQ(host::ChangeDirectory(here.path().c_str()), 0);
    here.Write("zoRbaven.tmp", "this program's own leftover");
    here.Write("target", "a file");
    if (c.link) {
      ASSERT_EQ(symlink("target", (here / "ZORBAVEN.TMP").c_str()), 0);
    } else {
      here.Write("ZORBAVEN.TMP", "the board's save");
    }
    const struct timespec own[2] = {{now.tv_sec - c.secondsBack, 0},
                                    {now.tv_sec - c.secondsBack, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (here / "ZORBAVEN.TMP").c_str(), own, AT_SYMLINK_NOFOLLOW), 0);
    const struct timespec other[2] = {{now.tv_sec - 60 + c.secondsBack, 0},
                                      {now.tv_sec - 60 + c.secondsBack, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (here / "target").c_str(), other, 0), 0);
    const Listing before = here.Contents();
    EXPECT_EQ(CreateWith("zoRbaven.tmp", "new"), c.code);
    if (c.code != 0) {
      EXPECT_EQ(here.Contents(), before);
    } else {
      EXPECT_EQ(here.Contents(), (Listing{{"target", "a file"}, {"zoRbaven.tmp", "new"}}));
    }
  }
}

// The run's own file is renamed under the exact name it was created with,
// and only while that name reaches the file it made: another spelling of it
// is never renamed in its place.
TEST_F(HostFiles, ARenameOfTheRunsOwnFileTakesOnlyThatFile) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> meanwhile;  // after the creation
    host::Code code;
    Listing after;
  };
  const Case cases[] = {
      {"the board's save beside it",
       [](const TempDir& d) { d.Write("ZORBAVEN.TMP", "board"); },
       0,
       {{"ZORBAVEN.DAT", "mine"}, {"ZORBAVEN.TMP", "board"}}},
      {"its own file gone, the board's beside it",
       [](const TempDir& d) {
         unlink((d / "zoRbaven.tmp").c_str());
         d.Write("ZORBAVEN.TMP", "board");
       },
       2,
       {{"ZORBAVEN.TMP", "board"}}},
      {"another file put at its exact name",
       [](const TempDir& d) {
         unlink((d / "zoRbaven.tmp").c_str());
         d.Write("zoRbaven.tmp", "other");
       },
       5,
       {{"zoRbaven.tmp", "other"}}},
      {"a link to it put at its exact name",
       [](const TempDir& d) {
         ASSERT_EQ(rename((d / "zoRbaven.tmp").c_str(), (d / "kept").c_str()), 0);
         ASSERT_EQ(symlink("kept", (d / "zoRbaven.tmp").c_str()), 0);
       },
       5,
       {{"kept", "mine"}, {"zoRbaven.tmp", "<link kept>"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir here;
    ASSERT_EQ(host::ChangeDirectory(here.path().c_str()), 0);
    ASSERT_EQ(CreateWith("zoRbaven.tmp", "mine"), 0);
    c.meanwhile(here);
    EXPECT_EQ(Rename("ZORBAVEN.TMP", "ZORBAVEN.DAT"), c.code);
    if (c.code == 0) {
      EXPECT_EQ(freed_, "zoRbaven.tmp");
    }
    EXPECT_EQ(here.Contents(), c.after);
  }
}

TEST_F(HostFiles, AMissingDirectoryPartIs3AndAMissingFile2) {
  ASSERT_EQ(mkdir("sub", 0755), 0);
  Put({"plain", "sub/file"});
  const Listing before = Files();
  host::File file;
  EXPECT_EQ(Delete("nodir/file"), 3);
  EXPECT_EQ(Delete("plain/file"), 3);
  EXPECT_EQ(Rename("nodir/file", "sub/other"), 3);
  EXPECT_EQ(Rename("sub/file", "nodir/file"), 3);
  EXPECT_EQ(host::OpenForReading("nodir/file", file), 3);
  EXPECT_EQ(host::CreateForWriting("nodir/file", file), 3);
  EXPECT_EQ(host::ChangeDirectory("nodir"), 3);
  EXPECT_EQ(host::ChangeDirectory("plain"), 3);
  EXPECT_EQ(Delete("sub/none"), 2);
  EXPECT_EQ(Rename("sub/none", "sub/other"), 2);
  EXPECT_EQ(host::OpenForReading("sub/none", file), 2);
  EXPECT_EQ(Files(), before);
}

TEST_F(HostFiles, NoWriteBitAtAllIsReadOnlyAlsoForRoot) {
  Put({"locked"});
  ASSERT_EQ(chmod("locked", 0444), 0);
  host::File file;
  EXPECT_EQ(Delete("LOCKED"), 5);
  EXPECT_EQ(host::CreateForWriting("Locked", file), 5);
  EXPECT_EQ(host::CreateForWriting("locked", file), 5);
  EXPECT_EQ(Files(), (Listing{{"locked", "bytes of locked"}}));
  // One write bit makes the file a leftover that may be replaced; for anyone but root the system
  // itself only honours the owner's.
  std::vector<mode_t> writable = {0200};
  if (geteuid() == 0) writable = {0200, 0020, 0002};
  for (mode_t mode : writable) {
    Put({"open"});
    ASSERT_EQ(chmod("open", mode), 0);
    dir_.MakeOld("open");
    EXPECT_EQ(CreateWith("OPEN", "new"), 0) << std::oct << mode;
    struct stat status;
    ASSERT_EQ(stat("OPEN", &status), 0);
    EXPECT_EQ(status.st_size, 3) << std::oct << mode;
    EXPECT_EQ(Delete("Open"), 0) << std::oct << mode;
  }
  EXPECT_EQ(Files(), (Listing{{"locked", "bytes of locked"}}));
}

// The text directory is opened once: a directory put in its place at its path
// afterwards is not followed, and names are matched among the entries of the
// directory opened.
TEST_F(HostFiles, TheTextDirectoryIsTheOneOpenedNotWhatItsPathLeadsToLater) {
  ASSERT_EQ(mkdir("text", 0755), 0);
  Put({"text/KALVEX1.MSG"});
  ASSERT_EQ(host::ChangeDirectory("text"), 0);
  ASSERT_EQ(rename("text", "moved"), 0);
  ASSERT_EQ(mkdir("text", 0755), 0);
  Put({"text/kalvex1.msg"});
  EXPECT_EQ(Delete("kalvex1.msg"), 0);
  EXPECT_EQ(freed_, "KALVEX1.MSG");
  EXPECT_FALSE(dir_.Exists("moved/KALVEX1.MSG"));
  EXPECT_TRUE(dir_.Exists("text/kalvex1.msg"));
}

// The list goes for its replacement only while its name reaches the file
// stamped when the replacement was made, unchanged, and no other case variant
// of its name stands beside it; otherwise 5 and nothing deleted.
TEST_F(HostFiles, TheReplacedFileGoesOnlyAsStampedAndAlone) {
  struct Case {
    const char* what;
    std::function<void()> meanwhile;
    host::Code code;
  };
  const Case cases[] = {
      {"unchanged", [] {}, 0},
      {"rewritten in place", [this] { dir_.Write("LIST", "rewritten"); }, 5},
      {"another file renamed over it",
       [this] {
         dir_.Write("new", "bytes of LIST");
         ASSERT_EQ(rename("new", "LIST"), 0);
       },
       5},
      {"a case variant beside it", [this] { Put({"list"}); }, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [name, bytes] : Files()) ASSERT_EQ(unlink(name.c_str()), 0) << name;
    Put({"LIST"});
    host::File list;
    host::File replacement;
    host::Stamp stamp;
    ASSERT_EQ(host::OpenForReading("list", list), 0);
    ASSERT_EQ(host::CreateReplacement("list.new", list, replacement, stamp), 0);
    EXPECT_EQ(host::CloseFile(replacement), 0);
    EXPECT_EQ(host::CloseFile(list), 0);
    c.meanwhile();
    const Listing before = Files();
    char freed[8];
    EXPECT_EQ(host::DeleteReplaced("list", stamp, freed), c.code);
    if (c.code != 0) {
      EXPECT_EQ(Files(), before);
    } else {
      EXPECT_EQ(std::string(freed), "LIST");
    }
  }
}

// The generic no-replace rename: a file by link and unlink, anything else by
// check and rename; a name that exists is refused and nothing changes.
TEST_F(HostFiles, TheGenericRenameNeverReplaces) {
  auto GenericRenameNoReplace = [](const char* from, const char* to) {
    return host::posix::GenericRenameNoReplace(AT_FDCWD, from, AT_FDCWD, to);
  };
  ASSERT_EQ(mkdir("dir", 0755), 0);
  ASSERT_EQ(symlink("nowhere", "link"), 0);
  Put({"file", "taken", "dir/inner"});
  EXPECT_EQ(GenericRenameNoReplace("file", "moved"), 0);
  EXPECT_EQ(GenericRenameNoReplace("dir", "folder"), 0);
  EXPECT_EQ(GenericRenameNoReplace("link", "pointer"), 0);
  const Listing after = Files();
  EXPECT_EQ(after, (Listing{{"folder", "<dir>"},
                            {"moved", "bytes of file"},
                            {"pointer", "<link nowhere>"},
                            {"taken", "bytes of taken"}}));
  for (const char* source : {"moved", "folder", "pointer"}) {
    errno = 0;
    EXPECT_EQ(GenericRenameNoReplace(source, "taken"), -1) << source;
    EXPECT_EQ(errno, EEXIST) << source;
  }
  EXPECT_EQ(GenericRenameNoReplace("none", "other"), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(Files(), after);
}

}  // namespace
