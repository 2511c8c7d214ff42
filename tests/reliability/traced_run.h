// Running a program under strace, with or without a fault injected into one
// of its system calls, and reading back the calls it made.
#pragma once

#include <string>
#include <vector>

namespace traced_run {

// One system call as strace reports it.
struct Call {
  std::string name;                  // "openat", "read", ...
  std::string args;                  // the argument text as printed
  std::vector<std::string> strings;  // the quoted arguments, unquoted (paths)
  int fd = -1;                       // a leading descriptor argument, or -1
  bool finished = false;             // it returned (a killed call did not)
  long long result = 0;
  bool injected = false;  // strace made it fail
};

// The calls strace traced, in order, from a trace file's text.
std::vector<Call> ParseTrace(const std::string& text);

// The calls of the run itself: those after the run's start (its first
// rt_sigaction of SIGPIPE, made before any step), leaving out the start marker
// and memory mappings, which are no file-system work.
std::vector<std::size_t> RunCalls(const std::vector<Call>& calls);

// How many calls of the same system call precede calls[index], plus one:
// strace's when= counter for it.
int Occurrence(const std::vector<Call>& calls, std::size_t index);

struct Result {
  int exitCode = -1;  // -1 when ended by a signal
  int signal = 0;
  std::string output;
  std::string errors;
  std::string trace;  // the trace file's text
};

// Runs program with args under strace, without a controlling terminal, its
// standard input /dev/null. Without inject every file-system call is traced;
// inject, strace's inject= expression for one system call, traces that call
// alone. scratch is a directory for the trace
// and the captured output.
Result Run(const std::string& program, const std::vector<std::string>& args,
           const std::string& inject, const std::string& scratch);
// The same with several inject= expressions, each for a call of its own; the
// calls injected into are traced alone. Each of settings, NAME=value, is put
// in the run's environment.
Result Run(const std::string& program, const std::vector<std::string>& args,
           const std::vector<std::string>& injects, const std::string& scratch,
           const std::vector<std::string>& settings = {});

// Why faults cannot be injected here, or empty when they can.
std::string WhyNoStrace();

}  // namespace traced_run
