// The POSIX host layer: the errno table, case-blind name matching and its
// tie-break, and the file rules the programs rely on, on real files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/posix/error_table.h"
#include "host/posix/no_replace.h"
#include "tests/support/in_temp_dir.h"
#include "tests/support/run_program.h"

namespace {

using host::posix::CodeOfErrno;
using host::posix::Doing;
using testing_support::TempDir;
using Listing = std::map<std::string, std::string>;

// ---- The errno table ------------------------------------------------------------

TEST(ErrorTable, MapsErrnoOntoTheRunsCodes) {
  struct Row {
    int error;
    Doing doing;
    host::Code code;
  };
  const Row rows[] = {
      {ENOENT, Doing::kNaming, 2},       {ENOENT, Doing::kDirectory, 3},
      {ENOTDIR, Doing::kNaming, 3},      {ENOTDIR, Doing::kDirectory, 3},
      {EMFILE, Doing::kNaming, 4},       {ENFILE, Doing::kNaming, 4},
      {EACCES, Doing::kNaming, 5},       {EACCES, Doing::kDirectory, 5},
      {EPERM, Doing::kNaming, 5},        {EEXIST, Doing::kNaming, 5},
      {EXDEV, Doing::kNaming, 17},       {ENOSPC, Doing::kTransfer, 101},
      {EDQUOT, Doing::kTransfer, 101},   {EROFS, Doing::kNaming, 150},
      {EROFS, Doing::kTransfer, 150},    {EIO, Doing::kTransfer, 162},
      {EIO, Doing::kNaming, 162},
      // Only a transfer falls short; a full directory refuses the name.
      {ENOSPC, Doing::kNaming, 5},       {EDQUOT, Doing::kNaming, 5},
      // The default: a failure the table does not name is a general failure.
      {EOVERFLOW, Doing::kNaming, 162},  {EPROTO, Doing::kTransfer, 162},
      {0, Doing::kDirectory, 162},
  };
  for (const Row& row : rows)
    EXPECT_EQ(CodeOfErrno(row.error, row.doing), row.code)
        << "errno " << row.error << " doing " << static_cast<int>(row.doing);
}

// ---- Case-blind matching and its tie-break ---------------------------------------

// Works inside a fresh directory, with names relative to it; the host lets go
// of the entries it kept for the directory of the test before.
class HostFiles : public testing_support::InTempDir {
 protected:
  void SetUp() override {
    InTempDir::SetUp();
    ASSERT_EQ(host::ChangeDirectory("."), 0);
  }
  void Put(std::initializer_list<const char*> names) {
    for (const char* name : names) dir_.Write(name, std::string("bytes of ") + name);
  }
  Listing Files() const { return dir_.Contents(); }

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
      {"\xE4" "b", {"\xC4" "B", "\xE4" "B"}, "\xE4" "B"},
      {"a_b", {"A_B", "A\x7F" "B"}, "A_B"},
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

// The run's entries are read once and then kept; another program's change
// is found where a stale entry would have made a step fail.
TEST_F(HostFiles, KeptEntriesNeverCauseAWrongFailure) {
  Put({"KALVEX1.MSG", "KALVEX2.MSG", "Kalvex0.Msg"});
  EXPECT_EQ(host::DeleteFile("kalvex0.msg"), 0);  // the entries are read here
  // A source that another program creates after the read is found.
  dir_.Write("KALVEX3.MSG", "late");
  EXPECT_EQ(host::RenameFile("kalvex3.msg", "kalvex4.msg"), 0);
  // A variant of the new name that another program removes no longer stands
  // in the way; one it renames away is followed to its new spelling.
  ASSERT_EQ(unlink("KALVEX1.MSG"), 0);
  ASSERT_EQ(rename("KALVEX2.MSG", "kalvex2.MSG"), 0);
  EXPECT_EQ(host::RenameFile("kalvex2.msg", "kalvex1.msg"), 0);
  EXPECT_EQ(Files(), (Listing{{"kalvex1.msg", "bytes of KALVEX2.MSG"}, {"kalvex4.msg", "late"}}));
  // The exact new name that another program creates is refused by the rename
  // itself, whatever the kept entries say.
  dir_.Write("kalvex0.msg", "stray");
  EXPECT_EQ(host::RenameFile("kalvex1.msg", "kalvex0.msg"), 5);
  EXPECT_EQ(dir_.Read("kalvex0.msg"), "stray");
}

// A rename onto a case variant of the name the step before freed takes that
// name's spelling; any other takes the new name as written.
TEST_F(HostFiles, ARenameTakesTheSpellingTheStepBeforeFreed) {
  Put({"KALVEX2.MSG", "KALVEX3.MSG", "Kalvex4.msg", "other"});
  EXPECT_EQ(host::DeleteFile("kalvex2.msg"), 0);
  EXPECT_EQ(host::RenameFile("kalvex3.msg", "kalvex2.msg"), 0);  // KALVEX2.MSG
  EXPECT_EQ(host::RenameFile("kalvex4.msg", "kalvex3.msg"), 0);  // KALVEX3.MSG
  EXPECT_EQ(host::DeleteFile("OTHER"), 0);
  // Not a variant of the freed name: as written.
  EXPECT_EQ(host::RenameFile("KALVEX3.MSG", "kalvex9.msg"), 0);
  host::File file;
  ASSERT_EQ(host::OpenForReading("kalvex2.msg", file), 0);
  EXPECT_EQ(host::CloseFile(file), 0);
  // After a step that frees nothing, no spelling is carried over.
  EXPECT_EQ(host::RenameFile("KALVEX2.MSG", "kalvex3.msg"), 0);
  EXPECT_EQ(Files(), (Listing{{"kalvex3.msg", "bytes of KALVEX3.MSG"},
                              {"kalvex9.msg", "bytes of Kalvex4.msg"}}));
}

// ---- File rules on real files ---------------------------------------------------

// Works inside a fresh directory, with names relative to it.

TEST_F(HostFiles, DeleteFindsTheExactNameElseTheFirstVariantInByteOrder) {
  Put({"abc", "ABC", "Abc"});
  EXPECT_EQ(host::DeleteFile("abc"), 0);
  EXPECT_EQ(Files(), (Listing{{"ABC", "bytes of ABC"}, {"Abc", "bytes of Abc"}}));
  EXPECT_EQ(host::DeleteFile("aBc"), 0);
  EXPECT_EQ(Files(), (Listing{{"Abc", "bytes of Abc"}}));
  EXPECT_EQ(host::DeleteFile("abC"), 0);
  EXPECT_EQ(Files(), Listing{});
  EXPECT_EQ(host::DeleteFile("abc"), 2);
}

TEST_F(HostFiles, RenameOntoAnyCaseVariantOfAnExistingNameFailsWith5) {
  ASSERT_EQ(mkdir("Sub", 0755), 0);
  Put({"source", "TARGET", "Other"});
  const Listing before = Files();
  for (const char* taken : {"TARGET", "target", "Target", "other", "sub", "SUB"}) {
    EXPECT_EQ(host::RenameFile("source", taken), 5) << taken;
    EXPECT_EQ(host::RenameFile("SOURCE", taken), 5) << taken;
    EXPECT_EQ(Files(), before) << taken;
  }
}

TEST_F(HostFiles, RenameFindsTheSourceInAnyCaseAndGivesTheNewNameAsWritten) {
  ASSERT_EQ(mkdir("sub", 0755), 0);
  Put({"quelta3.dat", "sub/Zorbaven.Tmp"});
  EXPECT_EQ(host::RenameFile("QUELTA3.DAT", "QUELTA2.DAT"), 0);
  EXPECT_EQ(host::RenameFile("sub/ZORBAVEN.TMP", "sub/ZORBAVEN.DAT"), 0);
  EXPECT_EQ(host::RenameFile("sub/ZORBAVEN.DAT", "moved.dat"), 0);
  EXPECT_EQ(Files(), (Listing{{"QUELTA2.DAT", "bytes of quelta3.dat"},
                              {"moved.dat", "bytes of sub/Zorbaven.Tmp"},
                              {"sub", "<dir>"}}));
  EXPECT_EQ(host::RenameFile("QUELTA3.DAT", "QUELTA4.DAT"), 2);
}

TEST_F(HostFiles, CreateRemovesEveryLeftoverVariantAndGivesTheNameAsWritten) {
  EXPECT_EQ(CreateWith("zoRbaven.tmp", "new"), 0);
  EXPECT_EQ(Files(), (Listing{{"zoRbaven.tmp", "new"}}));
  Put({"ZORBAVEN.TMP", "Zorbaven.Tmp"});
  EXPECT_EQ(CreateWith("zoRbaven.tmp", "again"), 0);
  EXPECT_EQ(Files(), (Listing{{"zoRbaven.tmp", "again"}}));
}

TEST_F(HostFiles, AMissingDirectoryPartIs3AndAMissingFile2) {
  ASSERT_EQ(mkdir("sub", 0755), 0);
  Put({"plain", "sub/file"});
  const Listing before = Files();
  host::File file;
  EXPECT_EQ(host::DeleteFile("nodir/file"), 3);
  EXPECT_EQ(host::DeleteFile("plain/file"), 3);
  EXPECT_EQ(host::RenameFile("nodir/file", "sub/other"), 3);
  EXPECT_EQ(host::RenameFile("sub/file", "nodir/file"), 3);
  EXPECT_EQ(host::OpenForReading("nodir/file", file), 3);
  EXPECT_EQ(host::CreateForWriting("nodir/file", file), 3);
  EXPECT_EQ(host::ChangeDirectory("nodir"), 3);
  EXPECT_EQ(host::ChangeDirectory("plain"), 3);
  EXPECT_EQ(host::DeleteFile("sub/none"), 2);
  EXPECT_EQ(host::RenameFile("sub/none", "sub/other"), 2);
  EXPECT_EQ(host::OpenForReading("sub/none", file), 2);
  EXPECT_EQ(Files(), before);
}

TEST_F(HostFiles, NoWriteBitAtAllIsReadOnlyAlsoForRoot) {
  Put({"locked"});
  ASSERT_EQ(chmod("locked", 0444), 0);
  host::File file;
  EXPECT_EQ(host::DeleteFile("LOCKED"), 5);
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
    EXPECT_EQ(CreateWith("OPEN", "new"), 0) << std::oct << mode;
    struct stat status;
    ASSERT_EQ(stat("OPEN", &status), 0);
    EXPECT_EQ(status.st_size, 3) << std::oct << mode;
    EXPECT_EQ(host::DeleteFile("Open"), 0) << std::oct << mode;
  }
  EXPECT_EQ(Files(), (Listing{{"locked", "bytes of locked"}}));
}

// The generic no-replace rename: a file by link and unlink, anything else by
// check and rename; a name that exists is refused and nothing changes.
TEST_F(HostFiles, TheGenericRenameNeverReplaces) {
  using host::posix::GenericRenameNoReplace;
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
