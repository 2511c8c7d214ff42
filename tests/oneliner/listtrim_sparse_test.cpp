// listtrim on sparse lists: a list whose holes take no disk space but read as
// NUL bytes, up to terabytes of them. A run takes the time the list's data
// needs, not its apparent size, and writes the same new list that reading
// every block would give.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/run_program.h"

namespace {

using testing_support::ProgramPath;
using testing_support::RunProgram;
using testing_support::TempDir;

constexpr std::int64_t kGiB = std::int64_t{1} << 30;
constexpr std::int64_t kTiB = kGiB << 10;

std::string Companion(int k) { return "QUELTA" + std::to_string(k) + ".DAT"; }

struct SparseList {
  const char* name;
  std::vector<std::pair<std::int64_t, std::string>> data;  // bytes written at an offset
  std::int64_t size;                                       // the file's apparent size
  std::string newList;
};

std::string Nul(std::size_t count) { return std::string(count, '\0'); }

std::string EmptyLines(int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) bytes += "\r\n";
  return bytes;
}

std::string Entries(int first, int last) {
  std::string bytes;
  for (int k = first; k <= last; ++k) bytes += "entry " + std::to_string(k) + "\r\n";
  return bytes;
}

const SparseList kLists[] = {
    // Nothing but a hole: line 1 keeps 255 of its NUL bytes, the rest is
    // passed over, and the ten entries are empty.
    {"OneHoleOf15TiB", {}, 15 * kTiB, Nul(255) + "\r\n" + EmptyLines(10)},
    // A hole inside entry 2: it keeps its text and NUL bytes up to 255, and
    // the entries after the hole follow.
    {"AHoleInsideAnEntry",
     {{0, "header\r\nentry 1\r\nentry 2"}, {kGiB, "\r\n" + Entries(3, 10)}},
     kGiB + 2 + static_cast<std::int64_t>(Entries(3, 10).size()),
     "header\r\nentry 2" + Nul(255 - 7) + "\r\n" + Entries(3, 10) + "\r\n"},
    // A hole right after a line's CR, so the next line starts in the hole:
    // entry 3 is 255 NUL bytes, entry 4 follows the hole.
    {"ALineThatStartsInAHole",
     {{0, "header\r\n" + Entries(1, 2)}, {kGiB, "\r\n" + Entries(4, 11)}},
     kGiB + 2 + static_cast<std::int64_t>(Entries(4, 11).size()),
     "header\r\n" + Entries(2, 2) + Nul(255) + "\r\n" + Entries(4, 11)},
    // The data ends in a hole of a terabyte after entry 9: line 11 is 255 NUL
    // bytes, and the data ends with the hole, so line 12 is empty.
    {"ATrailingHole",
     {{0, "header\r\n" + Entries(1, 9)}},
     kTiB,
     "header\r\n" + Entries(2, 9) + Nul(255) + "\r\n\r\n"},
};

class SparseListTest : public ::testing::TestWithParam<SparseList> {};

TEST_P(SparseListTest, TakesTheTimeOfItsDataAndGivesTheSameNewList) {
  const SparseList& list = GetParam();
  TempDir dir;
  {
    int fd = open((dir / "ZORBAVEN.DAT").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    bool made = ftruncate(fd, list.size) == 0;
    for (const auto& [offset, bytes] : list.data)
      made = made &&
             pwrite(fd, bytes.data(), bytes.size(), offset) == static_cast<ssize_t>(bytes.size());
    // Whether the file system keeps the file sparse and says where its data is.
    off_t hole = lseek(fd, 0, SEEK_HOLE);
    close(fd);
    if (!made) GTEST_SKIP() << "the file system cannot hold a file of " << list.size << " bytes";
    if (hole < 0 || hole >= list.size)
      GTEST_SKIP() << "the file system reports no holes (SEEK_HOLE)";
  }
  for (int k = 1; k <= 11; ++k) dir.Write(Companion(k), "companion " + std::to_string(k));

  auto start = std::chrono::steady_clock::now();
  // Bounded, so that a run reading every block fails instead of taking days.
  testing_support::RunOptions bounded;
  bounded.wrapper = {"timeout", "10"};
  auto result = RunProgram(ProgramPath("listtrim"), {dir.path()}, bounded);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, "");
  // Reading a GiB block by block takes seconds; passing over it, a few calls.
  EXPECT_LT(seconds, 3.0);
  EXPECT_EQ(dir.Read("ZORBAVEN.DAT"), list.newList);
  for (int k = 1; k <= 10; ++k)
    EXPECT_EQ(dir.Read(Companion(k)), "companion " + std::to_string(k + 1)) << Companion(k);
  EXPECT_FALSE(dir.Exists(Companion(11)));
}

INSTANTIATE_TEST_SUITE_P(Lists, SparseListTest, ::testing::ValuesIn(kLists),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
