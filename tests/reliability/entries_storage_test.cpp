// How the kept entries store a directory: a key and the shape of its letters
// for each entry, not the name. Every case variant must still be found and
// spelled as the directory has it, on both sides of the 64 letters whose case
// a shape can hold, and after the run's own changes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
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
      // Every letter's case in the shape.
      {"SixtyFourLetters",
       {Letters(64, "Ul"), Letters(64, "lU")},
       Letters(64, "l"),
       Letters(64, "Ul")},
      // Past 64 letters only the exact spelling is kept; the others are read afresh.
      {"SixtyFiveLettersExact",
       {Letters(65, "Ul"), Letters(65, "l")},
       Letters(65, "l"),
       Letters(65, "l")},
      {"SixtyFiveLettersReadAfresh",
       {Letters(65, "lU"), Letters(65, "U")},
       Letters(65, "l"),
       Letters(65, "U")},
      {"TwoHundredFiftyLetters", {Letters(250, "lUl")}, Letters(250, "U"), Letters(250, "lUl")},
  };
}

class Storage : public testing::TestWithParam<Case> {};

TEST_P(Storage, FindsAndSpellsEveryVariant) {
  const Case& c = GetParam();
  TempDir dir;
  for (const std::string& entry : c.entries) dir.Write(entry, "");
  for (const char* other : {"other.txt", "ZORBAVEN.DAT", "QUELTA1.DAT"}) dir.Write(other, "");
  const int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  KeptEntries kept;
  ASSERT_EQ(kept.Reread(fd), 0);
  EXPECT_TRUE(kept.Kept());

  EXPECT_EQ(kept.Choose(c.asked), c.chosen);
  EXPECT_EQ(kept.HasVariant(c.asked), !c.chosen.empty());
  std::vector<std::string> expected;
  for (const std::string& entry : c.entries)
    if (host::SameIgnoringCase(entry, c.asked)) expected.push_back(entry);
  std::vector<std::string> variants = kept.Variants(c.asked);
  std::sort(variants.begin(), variants.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(variants, expected);

  // The run's own changes: each variant removed in turn, then one created.
  const std::string directory = dir.path() + "/";
  for (const std::string& gone : expected) {
    ASSERT_EQ(std::remove((directory + gone).c_str()), 0);
    kept.Removed(gone);
    std::vector<std::string> left = kept.Variants(c.asked);
    EXPECT_EQ(std::count(left.begin(), left.end(), gone), 0) << gone;
  }
  EXPECT_FALSE(kept.HasVariant(c.asked));
  EXPECT_EQ(kept.Choose(c.asked), "");
  dir.Write(c.asked, "");
  kept.Added(c.asked);
  EXPECT_EQ(kept.Choose(c.asked), c.asked);
  EXPECT_EQ(kept.Variants(c.asked), std::vector<std::string>{c.asked});
  close(fd);
}

INSTANTIATE_TEST_SUITE_P(Names, Storage, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
