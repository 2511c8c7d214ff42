// The fuzzers' own host: a list file held in memory that delivers its bytes in
// reads of the sizes a fuzzer chooses, with its runs of NUL bytes as holes
// where the fuzzer says so, a temporary that records every write,
// and a command tail set by the fuzzer. Nothing reaches the system.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace fuzz_host {

struct Files {
  std::string list;                    // what reading delivers
  std::vector<std::size_t> readSizes;  // each 1..128, used in turn; empty: all asked for
  std::size_t readAt = 0;
  std::size_t readCount = 0;
  bool holes = false;               // every run of NUL bytes is a hole that reading may pass over
  std::string written;              // what the writes stored
  std::vector<std::size_t> writes;  // the size of each write
  int commits = 0;
  int closes = 0;
  std::string tail;  // the command tail
};

// The files of the input being run.
Files& Current();
// Starts afresh for the next input.
Files& Reset();

}  // namespace fuzz_host
