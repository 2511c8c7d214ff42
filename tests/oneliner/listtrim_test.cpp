// listtrim end to end: the real program on a fresh directory per test.
#include <gtest/gtest.h>

#include "tests/support/run_program.h"

namespace {

using testing_support::ProgramPath;
using testing_support::RunProgram;
using testing_support::TempDir;

TEST(ListtrimRun, TwelveLinesDropsTheFirstEntry) {
  TempDir dir;
  std::string list = "header\r\n";
  for (int i = 1; i <= 11; ++i) list += "entry " + std::to_string(i) + "\r\n";
  dir.Write("ZORBAVEN.DAT", list);
  for (int i = 1; i <= 11; ++i) dir.Write("QUELTA" + std::to_string(i) + ".DAT", "c" + std::to_string(i));

  auto result = RunProgram(ProgramPath("listtrim"), {dir.path()});

  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, "");
  std::string expected = "header\r\n";
  for (int i = 2; i <= 11; ++i) expected += "entry " + std::to_string(i) + "\r\n";
  EXPECT_EQ(dir.Read("ZORBAVEN.DAT"), expected);
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(dir.Read("QUELTA" + std::to_string(i) + ".DAT"), "c" + std::to_string(i + 1));
  EXPECT_FALSE(dir.Exists("QUELTA11.DAT"));
  EXPECT_EQ(dir.Contents().size(), 11u);
}

}  // namespace
