// What the terminal tests look at besides the screen: a process's files in
// /proc, and the terminal's modes before and after a run.
#pragma once

#include <gtest/gtest.h>
#include <termios.h>

#include <fstream>
#include <sstream>
#include <string>

namespace testing_support {

// The text of /proc/PID/LEAF ("comm", "syscall", ...); empty once it is gone.
inline std::string ReadProcFile(int pid, const std::string& leaf) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + leaf);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The terminal's modes a run may change are as they were before it, and echo
// is on.
inline void ExpectModesGivenBack(const termios& before, const termios& after) {
  constexpr tcflag_t kModes = ECHO | ECHOCTL | ECHONL | NOFLSH | ICANON | ISIG;
  EXPECT_EQ(after.c_lflag & kModes, before.c_lflag & kModes);
  EXPECT_NE(after.c_lflag & ECHO, 0u);
}

}  // namespace testing_support
