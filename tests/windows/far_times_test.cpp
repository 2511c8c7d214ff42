// Both programs on files stamped far from 1970 on either side: 1601 (where
// the system's clock starts; a second after it, since a time of 0 means
// "leave unchanged" to SetFileTime), 1960, 2300 and 9999. The stamp that
// guards the list's replacement splits the system's 100-nanosecond ticks
// into seconds and nanoseconds, so every time compares without overflow.
// Under Wine the times reach the Unix file system below; one that clamps them
// (ext4 does) skips: scripts/ci-windows.sh keeps Wine's prefix on a tmpfs.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "host/windows/handle.h"
#include "host/windows/win32.h"
#include "tests/support/listtrim_fixture.h"
#include "tests/support/run_program.h"

namespace {

using host::windows::OwnedHandle;
using testing_support::Companion;
using testing_support::CompanionBytes;
using testing_support::ExpectSuccess;
using testing_support::Lines;
using testing_support::ProgramPath;
using testing_support::RunProgram;
using testing_support::TempDir;
using testing_support::TrimmedList;

struct Time {
  const char* what;
  std::uint64_t ticks;  // 100-nanosecond ticks since 1601
};

constexpr std::uint64_t kSecond = 10000000;
constexpr Time kTimes[] = {
    {"1601-01-01 00:00:01", 1 * kSecond},
    {"1960-06-15 12:00:00.1234567", 11343240000 * kSecond + 1234567},
    {"2300-01-01 00:00:00", 22058265600 * kSecond},
    {"9999-12-31 23:59:59.9999999", 265046774399 * kSecond + 9999999},
};

// Stamps every file of the directory with the time, as last written and
// last accessed; false when one reads back otherwise.
bool StampAll(const TempDir& dir, std::uint64_t ticks) {
  FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  for (const auto& [name, bytes] : dir.Contents()) {
    const std::string path = dir.path() + "\\" + name;
    OwnedHandle file(CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                 nullptr));
    if (!file.Valid() || !SetFileTime(file.Get(), nullptr, &time, &time)) return false;
    FILETIME back{};
    if (!GetFileTime(file.Get(), nullptr, nullptr, &back)) return false;
    if (back.dwLowDateTime != time.dwLowDateTime || back.dwHighDateTime != time.dwHighDateTime)
      return false;
  }
  return true;
}

TEST(FarTimes, ListtrimTrimsAListStampedAtAnyTime) {
  for (const Time& when : kTimes) {
    TempDir dir;
    dir.Write("ZORBAVEN.DAT", Lines(1, 12));
    for (int k = 1; k <= 11; ++k) dir.Write(Companion(k), CompanionBytes(k));
    if (!StampAll(dir, when.ticks))
      GTEST_SKIP() << "this file system does not keep the time " << when.what;
    auto result = RunProgram(ProgramPath("listtrim"), {dir.path()});
    ExpectSuccess(result);
    std::map<std::string, std::string> expected{{"ZORBAVEN.DAT", TrimmedList()}};
    for (int k = 1; k <= 10; ++k) expected[Companion(k)] = CompanionBytes(k + 1);
    EXPECT_EQ(dir.Contents(), expected) << when.what;
  }
}

TEST(FarTimes, KalvexPurgesRumorsStampedAtAnyTime) {
  for (const Time& when : kTimes) {
    TempDir dir;
    for (int n = 0; n <= 5; ++n)
      dir.Write("kalvex" + std::to_string(n) + ".msg", std::to_string(n));
    if (!StampAll(dir, when.ticks))
      GTEST_SKIP() << "this file system does not keep the time " << when.what;
    auto result = RunProgram(ProgramPath("kalvex"), {dir.path(), "2", "5"});
    ExpectSuccess(result);
    std::map<std::string, std::string> expected;
    for (int n = 0; n <= 4; ++n)
      expected["kalvex" + std::to_string(n) + ".msg"] = std::to_string(n < 2 ? n : n + 1);
    EXPECT_EQ(dir.Contents(), expected) << when.what;
  }
}

}  // namespace
