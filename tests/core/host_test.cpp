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
#include "host/posix/name_table.h"
#include "host/posix/names.h"
#include "tests/support/in_temp_dir.h"
#include "tests/support/run_program.h"

namespace {

using host::posix::CodeOfErrno;
using host::posix::Doing;
using host::posix::NameTable;
using host::posix::VariantChoice;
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

TEST(VariantChoice, ExactWinsOtherwiseFirstInByteOrderWhateverTheOfferOrder) {
  struct Case {
    const char* wanted;
    std::vector<std::string> entries;
    const char* chosen;  // nullptr: nothing found
    bool exact;
  };
  const Case cases[] = {
      {"ZORBAVEN.DAT", {"zorbaven.dat", "ZORBAVEN.DAT", "Zorbaven.Dat"}, "ZORBAVEN.DAT", true},
      {"zoRbaven.tmp", {"zorbaven.tmp", "ZORBAVEN.TMP", "ZorBaven.tmp"}, "ZORBAVEN.TMP", false},
      {"zoRbaven.tmp", {"zorbaven.tmp", "zoRbaven.tmp"}, "zoRbaven.tmp", true},
      {"QUELTA3.DAT", {"quelta3.dat", "QUELTA30.DAT", "QUELTA3.DA"}, "quelta3.dat", false},
      {"QUELTA3.DAT", {"QUELTA2.DAT", "QUELTA3.DAT.bak", "."}, nullptr, false},
      // Only ASCII letters fold: bytes above 7Fh must match exactly.
      {"\xE4" "b", {"\xC4" "B", "\xE4" "B"}, "\xE4" "B", false},
      {"a_b", {"A_B", "A\x7F" "B"}, "A_B", false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> order = c.entries;
    std::sort(order.begin(), order.end());
    do {
      VariantChoice choice(c.wanted);
      for (const std::string& entry : order) choice.Offer(entry);
      ASSERT_EQ(choice.Found(), c.chosen != nullptr) << c.wanted;
      if (c.chosen == nullptr) continue;
      EXPECT_EQ(choice.Chosen(), c.chosen) << c.wanted;
      EXPECT_EQ(choice.Exact(), c.exact) << c.wanted;
    } while (std::next_permutation(order.begin(), order.end()));
  }
}

// The kept names against a plain model, over many adds and removes of names
// that are case variants of one another: enough of them to make the table
// grow, and removals enough to fill it with tombstones.
TEST(NameTable, FindsEveryCaseVariantThroughGrowthAndRemovals) {
  std::vector<std::string> pool;
  for (int n = 0; n < 300; ++n)
    for (const char* form : {"kalvex%d.msg", "KALVEX%d.MSG", "Kalvex%d.msg"}) {
      char name[32];
      std::snprintf(name, sizeof name, form, n);
      pool.push_back(name);
    }
  pool.push_back("\xE4" "b");  // only ASCII letters fold
  pool.push_back("\xC4" "B");
  std::mt19937 random(7);
  NameTable table;
  std::set<std::string> model;
  auto variants = [](const NameTable& t, const std::string& name) {
    std::vector<std::string> found;
    t.ForEachVariant(name, [&](std::string_view v) { found.emplace_back(v); });
    std::sort(found.begin(), found.end());
    return found;
  };
  for (int step = 0; step < 20000; ++step) {
    const std::string& name = pool[random() % pool.size()];
    if (random() % 3 != 0) {
      table.Add(name);
      model.insert(name);
    } else {
      table.Remove(name);
      model.erase(name);
    }
    if (step % 1000 != 999) continue;
    for (const std::string& probe : pool) {
      std::vector<std::string> expected;
      for (const std::string& entry : model)
        if (host::posix::SameIgnoringCase(entry, probe)) expected.push_back(entry);
      ASSERT_EQ(variants(table, probe), expected) << probe << " at step " << step;
    }
  }
  table.Clear();
  EXPECT_TRUE(variants(table, "kalvex1.msg").empty());
}

// ---- File rules on real files ---------------------------------------------------

// Works inside a fresh directory, with names relative to it.
class HostFiles : public testing_support::InTempDir {
 protected:
  void Put(std::initializer_list<const char*> names) {
    for (const char* name : names) dir_.Write(name, std::string("bytes of ") + name);
  }
  Listing Files() const { return dir_.Contents(); }

  // Writes bytes to a new or cut file through the host, then closes it.
  static host::Code CreateWith(const char* name, const std::string& bytes) {
    host::File file;
    if (host::Code code = host::CreateForWriting(name, file); code != 0) return code;
    host::Code code = host::WriteFile(file, bytes.data(), bytes.size());
    if (host::Code closed = host::CloseFile(file); closed != 0) code = closed;
    return code;
  }

};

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

TEST_F(HostFiles, CreateGivesTheNameAsWrittenOrCutsTheExistingVariant) {
  EXPECT_EQ(CreateWith("zoRbaven.tmp", "new"), 0);
  EXPECT_EQ(Files(), (Listing{{"zoRbaven.tmp", "new"}}));
  ASSERT_EQ(rename("zoRbaven.tmp", "ZORBAVEN.TMP"), 0);
  dir_.Write("ZORBAVEN.TMP", "a longer leftover");
  EXPECT_EQ(CreateWith("zoRbaven.tmp", "cut"), 0);
  EXPECT_EQ(Files(), (Listing{{"ZORBAVEN.TMP", "cut"}}));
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
  // One write bit makes the file writable; for anyone but root the system
  // itself only honours the owner's.
  std::vector<mode_t> writable = {0200};
  if (geteuid() == 0) writable = {0200, 0020, 0002};
  for (mode_t mode : writable) {
    Put({"open"});
    ASSERT_EQ(chmod("open", mode), 0);
    EXPECT_EQ(CreateWith("OPEN", "cut"), 0) << std::oct << mode;
    struct stat status;
    ASSERT_EQ(stat("open", &status), 0);
    EXPECT_EQ(status.st_size, 3) << std::oct << mode;
    EXPECT_EQ(host::DeleteFile("Open"), 0) << std::oct << mode;
  }
  EXPECT_EQ(Files(), (Listing{{"locked", "bytes of locked"}}));
}

}  // namespace
