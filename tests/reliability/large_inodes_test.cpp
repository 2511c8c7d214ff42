// Both programs on an overlay file system with xino=on, as container hosts
// have: its inode numbers lie above 2^32, and a 32-bit build whose status
// calls had 32-bit inode numbers would fail every run with EOVERFLOW (162).
// Lower and upper layer are two tmpfs mounts inside a mount namespace of the
// test's own (unshare -m), so nothing outlives it. The programs are started
// as every other test starts them, under the emulator in a build for another
// CPU.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/mount_namespace.h"
#include "tests/support/run_program.h"

namespace {

using testing_support::MediumKind;
using testing_support::OnMedium;
using testing_support::ProgramPath;
using testing_support::RunOnMedium;
using testing_support::WhyNoPrivateMounts;
using Listing = std::map<std::string, std::string>;

Listing TextDirectory() {
  Listing files;
  for (int n = 0; n <= 4; ++n)
    files["kalvex" + std::to_string(n) + ".msg"] = "rumor " + std::to_string(n) + "\r\n";
  std::string list;
  for (int line = 1; line <= 12; ++line) list += "line " + std::to_string(line) + "\r\n";
  files["ZORBAVEN.DAT"] = list;
  for (int k = 1; k <= 11; ++k)
    files["QUELTA" + std::to_string(k) + ".DAT"] = "companion " + std::to_string(k);
  return files;
}

TEST(LargeInodes, BothProgramsRunOnAnOverlayWithInodeNumbersAbove2To32) {
  if (std::string why = WhyNoPrivateMounts(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* program;
    std::vector<std::string> after;  // arguments after the directory
    Listing expected;                // the directory afterwards
  };
  const Listing seed = TextDirectory();
  Listing purged = seed;  // kalvex 1 3: 1 deleted, 2 and 3 moved down
  purged["kalvex1.msg"] = seed.at("kalvex2.msg");
  purged["kalvex2.msg"] = seed.at("kalvex3.msg");
  purged.erase("kalvex3.msg");
  Listing trimmed = seed;  // listtrim: line 2 and QUELTA1.DAT gone
  std::string list = "line 1\r\n";
  for (int line = 3; line <= 12; ++line) list += "line " + std::to_string(line) + "\r\n";
  trimmed["ZORBAVEN.DAT"] = list;
  for (int k = 1; k <= 10; ++k)
    trimmed["QUELTA" + std::to_string(k) + ".DAT"] =
        seed.at("QUELTA" + std::to_string(k + 1) + ".DAT");
  trimmed.erase("QUELTA11.DAT");
  const Case cases[] = {{"kalvex", {"1", "3"}, purged}, {"listtrim", {}, trimmed}};

  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    OnMedium o =
        RunOnMedium(MediumKind::kOverlayLargeInodes, ProgramPath(c.program), c.after, seed);
    if (!o.skip.empty()) GTEST_SKIP() << o.skip;
    EXPECT_EQ(o.result.exitCode, 0);
    EXPECT_EQ(o.result.output, "");
    EXPECT_EQ(o.result.errors, "");
    EXPECT_EQ(o.after, c.expected);
  }
}

}  // namespace
