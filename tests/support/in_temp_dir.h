// A test fixture whose tests run with a fresh temporary directory as the
// process's working directory, for routines that act on names relative to it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/run_program.h"

namespace testing_support {

class InTempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    home_ = here;
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(home_.c_str()), 0); }

  TempDir dir_;

 private:
  std::string home_;
};

}  // namespace testing_support
