// How the kept entries store a directory: a key and the shape of its letters
// for each entry, not the name. Every case variant must still be found and
// spelled as the directory has it, on both sides of the 32 bytes whose case a
// shape can hold and of the longest name kept, and after the run's own
// changes; and the same when every name shares one key, so that no answer
// rests on a key alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "host/letters.h"
#include "host/posix/entries.h"
#include "tests/support/run_program.h"

namespace {

using host::posix::KeptEntries;
using testing_support::TempDir;

// A name of n letters, cased by pattern ('U' upper, anything else lower),
// repeated, followed by ".dat".
std::string Letters(int n, const std::string& pattern) {
  std::string name;
  for (int i = 0; i < n; ++i) {
    const char letter = static_cast<char>('a' + i % 26);
    name += pattern[i % pattern.size()] == 'U' ? static_cast<char>(letter - 'a' + 'A') : letter;
  }
  return name + ".dat";
}

struct Case {
  const char* name;
  std::vector<std::string> entries;  // in the directory besides a few others
  std::string asked;
  std::string chosen;  // the exact name, else the variant first in byte order
};

std::vector<Case> Cases() {
  return {
      {"ShortExactFirst",
       {"KALVEX1.MSG", "kalvex1.msg", "Kalvex1.Msg"},
       "kalvex1.msg",
       "kalvex1.msg"},
      {"ShortVariantFirstInByteOrder",
       {"Kalvex1.msg", "KALVEX1.MSG"},
       "kalvex1.msg",
       "KALVEX1.MSG"},
      {"NotAVariant", {"kalvex1.msh", "kalvex11.msg", "kalvex1@msg"}, "kalvex1.msg", ""},
      // The bytes next to the letters, and bytes above 7Fh, fold to nothing:
      // '@' and '`', '[' and '{', C1h and E1h are as far apart as two cases.
      {"OnlyAsciiLettersFold",
       {"@[AZaz\xC1.dat", "`{AZaz\xC1.dat", "@[AZaz\xE1.dat"},
       "@[azAZ\xC1.DAT",
       "@[AZaz\xC1.dat"},
      // Every letter's case in the shape: 32 bytes with ".dat".
      {"ThirtyTwoBytes",
       {Letters(28, "Ul"), Letters(28, "lU")},
       Letters(28, "l"),
       Letters(28, "Ul")},
      // Past 32 bytes only the exact spelling is kept; the others are read afresh.
      {"ThirtyThreeBytesExact",
       {Letters(29, "Ul"), Letters(29, "l")},
       Letters(29, "l"),
       Letters(29, "l")},
      {"ThirtyThreeBytesReadAfresh",
       {Letters(29, "lU"), Letters(29, "U")},
       Letters(29, "l"),
       Letters(29, "U")},
      // The longest name kept, and one byte more.
      {"SeventyNineBytes",
       {Letters(75, "lU"), Letters(75, "U")},
       Letters(75, "l"),
       Letters(75, "U")},
      {"EightyBytes", {Letters(76, "lU"), Letters(76, "U")}, Letters(76, "l"), Letters(76, "U")},
      // Longer than any name kept: matched on a fresh read.
      {"TwoHundredFiftyLetters", {Letters(250, "lUl")}, Letters(250, "U"), Letters(250, "lUl")},
  };
}

// A case, with the run's key drawn afresh or with every name under one key.
class Storage : public testing::TestWithParam<std::tuple<Case, bool>> {
 protected:
  void SetUp() override {
    if (std::get<1>(GetParam())) KeptEntries::FixKeyForTesting(1, 2, true);
  }
  void TearDown() override { KeptEntries::FixKeyForTesting(3, 4, false); }
};

std::string ChooseIn(const KeptEntries& kept, const std::string& name) {
  std::string chosen;
  EXPECT_EQ(kept.Choose(name, chosen), 0);
  return chosen;
}

bool HasIn(const KeptEntries& kept, const std::string& name) {
  bool there = false;
  EXPECT_EQ(kept.HasVariant(name, there), 0);
  return there;
}

// The variants a step would act on: those several are read afresh, a single
// one is looked at by the step itself.
std::vector<std::string> StandingIn(const KeptEntries& kept, const std::string& name,
                                    const std::string& directory) {
  std::vector<std::string> found;
  EXPECT_EQ(kept.Variants(name, found), 0);
  if (found.size() == 1 && access((directory + found.front()).c_str(), F_OK) != 0) found.clear();
  return found;
}

TEST_P(Storage, FindsAndSpellsEveryVariant) {
  const Case& c = std::get<0>(GetParam());
  TempDir dir;
  const std::string directory = dir.path() + "/";
  for (const std::string& entry : c.entries) dir.Write(entry, "");
  for (const char* other : {"other.txt", "ZORBAVEN.DAT", "QUELTA1.DAT"}) dir.Write(other, "");
  const int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  KeptEntries kept;
  ASSERT_EQ(kept.Reread(fd), 0);
  EXPECT_TRUE(kept.Kept());

  std::vector<std::string> expected;
  for (const std::string& entry : c.entries)
    if (host::SameIgnoringCase(entry, c.asked)) expected.push_back(entry);
  std::vector<std::string> variants = StandingIn(kept, c.asked, directory);
  // The one a name reaches is among those standing there, the first of them.
  EXPECT_EQ(variants.empty() ? "" : variants.front(), c.chosen);
  if (!c.chosen.empty()) {
    EXPECT_EQ(ChooseIn(kept, c.asked), c.chosen);
  }
  EXPECT_EQ(HasIn(kept, c.asked), !c.chosen.empty());
  std::sort(variants.begin(), variants.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(variants, expected);

  // The run's own changes: each variant removed in turn, then one created.
  for (const std::string& gone : expected) {
    ASSERT_EQ(std::remove((directory + gone).c_str()), 0);
    kept.Removed(gone);
    std::vector<std::string> left = StandingIn(kept, c.asked, directory);
    EXPECT_EQ(std::count(left.begin(), left.end(), gone), 0) << gone;
  }
  EXPECT_FALSE(HasIn(kept, c.asked));
  EXPECT_EQ(StandingIn(kept, c.asked, directory), std::vector<std::string>{});
  dir.Write(c.asked, "");
  kept.Added(c.asked);
  EXPECT_EQ(ChooseIn(kept, c.asked), c.asked);
  EXPECT_TRUE(HasIn(kept, c.asked));
  EXPECT_EQ(StandingIn(kept, c.asked, directory), std::vector<std::string>{c.asked});
  close(fd);
}

INSTANTIATE_TEST_SUITE_P(Names, Storage,
                         testing::Combine(testing::ValuesIn(Cases()), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<Case, bool>>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "UnderOneKey" : "");
                         });

// A purge as kalvex makes it among upper-case names: the first deleted, each
// next renamed one down into the name removed just before, in lower case. The
// names created take back the places of those removed, so every lookup after
// each step must see the directory as it now stands, and the same when every
// name shares one key and a place may be taken back by any name.
class PurgeChain : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) KeptEntries::FixKeyForTesting(1, 2, true);
  }
  void TearDown() override { KeptEntries::FixKeyForTesting(3, 4, false); }
};

TEST_P(PurgeChain, EveryLookupSeesTheDirectoryAsItStands) {
  constexpr int kLast = 20;
  auto upper = [](int n) { return "KALVEX" + std::to_string(n) + ".MSG"; };
  auto lower = [](int n) { return "kalvex" + std::to_string(n) + ".msg"; };
  TempDir dir;
  const std::string directory = dir.path() + "/";
  for (int n = 0; n <= kLast; ++n) dir.Write(upper(n), "");
  for (const char* other : {"other.txt", "ZORBAVEN.DAT", "QUELTA1.DAT"}) dir.Write(other, "");
  const int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  KeptEntries kept;
  ASSERT_EQ(kept.Reread(fd), 0);

  ASSERT_EQ(ChooseIn(kept, lower(0)), upper(0));
  ASSERT_EQ(std::remove((directory + upper(0)).c_str()), 0);
  kept.Removed(upper(0));
  for (int n = 1; n <= kLast; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(ChooseIn(kept, lower(n)), upper(n));
    EXPECT_FALSE(HasIn(kept, lower(n - 1)));
    ASSERT_EQ(std::rename((directory + upper(n)).c_str(), (directory + lower(n - 1)).c_str()), 0);
    kept.Removed(upper(n));
    kept.Added(lower(n - 1));
    EXPECT_EQ(StandingIn(kept, lower(n - 1), directory), std::vector<std::string>{lower(n - 1)});
    EXPECT_EQ(StandingIn(kept, lower(n), directory), std::vector<std::string>{});
  }
  for (int n = 0; n < kLast; ++n) {
    EXPECT_EQ(ChooseIn(kept, upper(n)), lower(n)) << n;
    EXPECT_TRUE(HasIn(kept, upper(n))) << n;
  }
  EXPECT_FALSE(HasIn(kept, lower(kLast)));
  close(fd);
}

INSTANTIATE_TEST_SUITE_P(Keys, PurgeChain, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "UnderOneKey" : "DrawnKey";
                         });

}  // namespace
