// Real faults are made inside a mount namespace of their own (unshare -m), so
// nothing a test mounts outlives it. These say whether that can be done here
// and whether a mount was left behind.
#pragma once

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/run_program.h"

namespace testing_support {

// Why mounts cannot be made inside unshare -m here, or empty when they can.
inline std::string WhyNoPrivateMounts() {
  if (geteuid() != 0) return "needs root to mount inside unshare -m";
  if (RunProgram("unshare", {"-m", "true"}).exitCode != 0)
    return "unshare -m is not available here";
  return "";
}

// The same for a test whose script inside the namespace starts the program by
// its path alone, which a build for another CPU cannot.
inline std::string WhyNoMountNamespace() {
  if (std::string emulator = Emulator(); !emulator.empty())
    return "the programs run under " + emulator + ", which the mount scripts do not start";
  return WhyNoPrivateMounts();
}

// Whether path is a mount point in this process's namespace.
inline bool StillMounted(const std::string& path) {
  std::ifstream in("/proc/self/mountinfo");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str().find(" " + path + " ") != std::string::npos;
}

}  // namespace testing_support
