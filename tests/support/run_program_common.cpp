// The parts of the test harness that are the same on every host.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/run_program.h"

namespace testing_support {

// Writes and reads whole files in binary mode, so line ends stay as given, and formats the failure
// line tests compare with.
void TempDir::Write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(*this / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + name);
}

std::string TempDir::Read(const std::string& name) const {
  std::ifstream in(*this / name, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + name);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Pads the code to three decimal digits and each half of the site to four uppercase hex digits:
// code 5 at 0x1A:0x2F gives "Runtime error 005 at 001A:002F." and CR LF.
std::string ReportLine(int code, FailureLocation site) {
  char line[64];
  (void)std::snprintf(line, sizeof line, "Runtime error %03d at %04X:%04X.\r\n", code,
                      static_cast<unsigned>(site.segment), static_cast<unsigned>(site.offset));
  return line;
}

}  // namespace testing_support
