// The one-liner directory as listtrim's end-to-end tests lay it and judge it:
// the list's lines, its companions, the new list a run must leave, and how a
// run must end.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace testing_support {

inline constexpr const char* kList = "ZORBAVEN.DAT";
inline constexpr const char* kTemporary = "zoRbaven.tmp";

inline std::string Companion(int k) { return "QUELTA" + std::to_string(k) + ".DAT"; }
inline std::string CompanionBytes(int k) { return "companion of entry " + std::to_string(k); }

// Line n of the lists the tests build: line 1 is the header, line k + 1 entry k.
inline std::string Line(int n) {
  return n == 1 ? "*** one-liners ***" : "entry " + std::to_string(n - 1);
}

// Lines first .. last, each followed by ending.
inline std::string Lines(int first, int last, const std::string& ending = "\r\n") {
  std::string bytes;
  for (int n = first; n <= last; ++n) bytes += Line(n) + ending;
  return bytes;
}

// The given lines with CR LF, padded with empty lines to the 11 of a new list.
inline std::string NewList(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  for (std::size_t n = lines.size(); n < 11; ++n) bytes += "\r\n";
  return bytes;
}

// The new list of a list whose lines 1 .. 12 are Line(1) .. Line(12), with
// lines first .. 12 carried after line 1 (first 3: a complete run's).
inline std::string TrimmedList(int first = 3) {
  std::vector<std::string> lines = {Line(1)};
  for (int n = first; n <= 12; ++n) lines.push_back(Line(n));
  return NewList(lines);
}

inline void ExpectSuccess(const RunResult& result) {
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.errors, "");
}

// The failure report line alone, 33 bytes on standard output, and nothing on
// standard error.
inline void ExpectFailure(const RunResult& result, int code, FailureLocation where) {
  EXPECT_EQ(result.exitCode, code);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.output, ReportLine(code, where));
  EXPECT_EQ(result.output.size(), 33u);
  EXPECT_EQ(result.errors, "");
}

}  // namespace testing_support
