// Both programs on files stamped far from 1970 on either side: 1601 (where
// Windows' clock starts), 1960, 2300 and 9999. A file system that keeps such
// times (tmpfs does; ext4 clamps them) hands them to the host as they are,
// and the stamp that guards the list's replacement compares them without
// overflow: built with the sanitizers, an overflow would end the run.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/reliability/line_rules.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/run_program.h"

namespace {

using testing_support::Around;
using testing_support::MediumKind;
using testing_support::OnMedium;
using testing_support::ProgramPath;
using testing_support::RunOnMedium;
using testing_support::WhyNoMountNamespace;
using Listing = std::map<std::string, std::string>;

constexpr const char* kTimes[] = {
    "1601-01-01 00:00:00 UTC",
    "1960-06-15 12:00:00.123456789 UTC",
    "2300-01-01 00:00:00 UTC",
    "9999-12-31 23:59:59.999999999 UTC",
};

// Every file of the medium stamped with the time, and the time read back, so
// that a medium that clamps it skips rather than passes.
Around StampedAt(const std::string& when) {
  Around around;
  around.before = "touch -d '" + when +
                  "' \"$m\"/* || exit 122\n"
                  "[ \"$(stat -c %Y \"$m/stamped\")\" = \"$(date -d '" +
                  when + "' +%s)\" ] || exit 121\nrm \"$m/stamped\"";
  // The files stamped now before they are copied out: a shell built with
  // 32-bit times (dash on i386) cannot look at a file stamped beyond them.
  around.after = "touch -c \"$m\"/*";
  return around;
}

TEST(FarTimes, ListtrimTrimsAListStampedAtAnyTime) {
  if (std::string why = WhyNoMountNamespace(); !why.empty()) GTEST_SKIP() << why;
  Listing dir{{"stamped", ""}};
  std::vector<std::string> lines{"header"};
  for (int n = 1; n <= 11; ++n) lines.push_back("entry " + std::to_string(n));
  dir["ZORBAVEN.DAT"] = line_rules::Written(lines);
  for (int n = 1; n <= 11; ++n) dir["QUELTA" + std::to_string(n) + ".DAT"] = std::to_string(n);
  Listing expected;
  lines.erase(lines.begin() + 1);
  expected["ZORBAVEN.DAT"] = line_rules::Written(lines);
  for (int n = 1; n <= 10; ++n)
    expected["QUELTA" + std::to_string(n) + ".DAT"] = std::to_string(n + 1);
  for (const char* when : kTimes) {
    OnMedium o =
        RunOnMedium(MediumKind::kSmallTmpfs, ProgramPath("listtrim"), {}, dir, StampedAt(when));
    if (!o.skip.empty()) GTEST_SKIP() << o.skip << " (" << when << ")";
    EXPECT_EQ(o.result.exitCode, 0) << when << ": " << o.result.output << o.result.errors;
    EXPECT_EQ(o.result.output, "") << when;
    EXPECT_EQ(o.after, expected) << when;
  }
}

TEST(FarTimes, KalvexPurgesRumorsStampedAtAnyTime) {
  if (std::string why = WhyNoMountNamespace(); !why.empty()) GTEST_SKIP() << why;
  Listing dir{{"stamped", ""}};
  for (int n = 0; n <= 5; ++n) dir["kalvex" + std::to_string(n) + ".msg"] = std::to_string(n);
  Listing expected;
  for (int n = 0; n <= 4; ++n)
    expected["kalvex" + std::to_string(n) + ".msg"] = std::to_string(n < 2 ? n : n + 1);
  for (const char* when : kTimes) {
    OnMedium o = RunOnMedium(MediumKind::kSmallTmpfs, ProgramPath("kalvex"), {"2", "5"}, dir,
                             StampedAt(when));
    if (!o.skip.empty()) GTEST_SKIP() << o.skip << " (" << when << ")";
    EXPECT_EQ(o.result.exitCode, 0) << when << ": " << o.result.output << o.result.errors;
    EXPECT_EQ(o.after, expected) << when;
  }
}

}  // namespace
