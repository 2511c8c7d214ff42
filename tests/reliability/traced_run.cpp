// Running a program under strace and reading its trace.
#include "tests/reliability/traced_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/run_program.h"

// Starts a program under strace, waits for it to end and returns how it ended along with its
// output and trace as text; separate functions turn such text into call records. Trace text from a
// run without injections goes to ParseTrace. RunCalls and Occurrence then work with positions in
// that one vector, so it must not be filtered or reordered between them. Run communicates through
// fixed file names in the scratch directory, so runs that overlap need a directory each.
extern char** environ;

namespace traced_run {
namespace {

// A file that cannot be opened reads as an empty string, so a run that left no trace gives an
// empty trace, not an error.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Parses one line of the trace; false for lines that are no call
// ("+++ exited ... +++", "--- SIGKILL ---").
bool ParseLine(const std::string& line, Call& call) {
  std::size_t at = 0;
  while (at < line.size() && (std::isdigit(static_cast<unsigned char>(line[at])) != 0)) ++at;
  while (at < line.size() && line[at] == ' ') ++at;
  if (at == line.size() || line[at] == '+' || line[at] == '-') return false;
  std::size_t open = line.find('(', at);
  if (open == std::string::npos) return false;
  call.name = line.substr(at, open - at);
  // The arguments run to the parenthesis that closes the first one; quotes and
  // nested brackets are skipped over.
  int depth = 0;
  bool quoted = false;
  std::size_t close = std::string::npos;
  std::string current;
  // Starts on the opening parenthesis itself, so depth is 1 inside the arguments and returns to 0
  // at its partner.
  for (std::size_t i = open; i < line.size(); ++i) {
    char c = line[i];
    if (quoted) {
      // The character after a backslash is taken as it is, so an escaped quote does not end the
      // string.
      if (c == '\\' && i + 1 < line.size()) {
        current += line[++i];
      } else if (c == '"') {
        quoted = false;
        call.strings.push_back(current);
      } else {
        current += c;
      }
      continue;
    }
    if (c == '"') {
      quoted = true;
      current.clear();
    } else if (c == '(' || c == '{' || c == '[') {
      ++depth;
    } else if (c == ')' || c == '}' || c == ']') {
      if (--depth == 0) {
        close = i;
        break;
      }
    }
  }
  // A line that breaks off inside its arguments has no closing parenthesis and is no complete
  // call.
  if (close == std::string::npos) return false;
  call.args = line.substr(open + 1, close - open - 1);
  // A first argument such as AT_FDCWD is no number and leaves fd at its default.
  if (!call.args.empty() && std::isdigit(static_cast<unsigned char>(call.args[0])) != 0)
    call.fd = std::atoi(call.args.c_str());
  // Searching from the closing parenthesis keeps an " = " inside the arguments from being taken
  // for the result.
  std::size_t equals = line.find(" = ", close);
  if (equals != std::string::npos) {
    std::string rest = line.substr(equals + 3);
    // A "?" stands for a call that never returned: finished and result keep their defaults.
    if (!rest.empty() && rest[0] != '?') {
      call.finished = true;
      call.result = std::atoll(rest.c_str());
    }
    call.injected = rest.find("(INJECTED)") != std::string::npos;
  }
  return true;
}

}  // namespace

std::vector<Call> ParseTrace(const std::string& text) {
  std::vector<Call> calls;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // A fresh record for each line, so no field carries over from the line before.
    Call call;
    if (ParseLine(line, call)) calls.push_back(call);
  }
  return calls;
}

// Gives positions in calls, not copies. The run starts at the first rt_sigaction for SIGPIPE; what
// precedes it, such as the loader's work, is left out. For openat, rt_sigaction(SIGPIPE), openat,
// mmap, close the result is 2, 4.
std::vector<std::size_t> RunCalls(const std::vector<Call>& calls) {
  std::vector<std::size_t> run;
  bool started = false;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Call& call = calls[i];
    if (call.name == "rt_sigaction") {
      if (call.args.rfind("SIGPIPE", 0) == 0) started = true;
      continue;
    }
    // The heap's own calls (mmap2 on 32-bit CPUs) are no step of the run.
    if (!started || call.name == "mmap" || call.name == "mmap2" || call.name == "munmap" ||
        call.name == "mprotect")
      continue;
    run.push_back(i);
  }
  return run;
}

// Counts from 1, as strace's when= does, and over the whole trace, calls before the run's start
// included. With openat, read, openat, index 2 gives 2.
int Occurrence(const std::vector<Call>& calls, std::size_t index) {
  int count = 1;
  for (std::size_t i = 0; i < index; ++i) count += calls[i].name == calls[index].name;
  return count;
}

Result Run(const std::string& program, const std::vector<std::string>& args,
           const std::string& inject, const std::string& scratch) {
  // An empty inject must become an empty list: a list holding one empty string would take the
  // injecting branch below.
  return Run(program, args, inject.empty() ? std::vector<std::string>{} : std::vector{inject},
             scratch);
}

Result Run(const std::string& program, const std::vector<std::string>& args,
           const std::vector<std::string>& injects, const std::string& scratch,
           const std::vector<std::string>& settings) {
  const std::string tracePath = scratch + "/trace";
  const std::string outPath = scratch + "/stdout";
  const std::string errPath = scratch + "/stderr";
  std::vector<std::string> words{"strace", "-f", "-qq", "-s", "0", "-o", tracePath};
  if (injects.empty()) {
    // rt_sigaction is traced as well because RunCalls finds the start of the run by it.
    words.insert(words.end(), {"-e", "trace=%file,%desc,rt_sigaction"});
  } else {
    // With --seccomp-bpf the run stops only for the calls injected into,
    // which makes it much faster; but strace then delivers no injected signal.
    std::string traced;
    bool signals = false;
    for (const std::string& inject : injects) {
      // The call's name ends at the first colon: "close:error=EIO:when=1" adds "close", and a
      // second name follows after a comma.
      traced += (traced.empty() ? "" : ",") + inject.substr(0, inject.find(':'));
      signals = signals || inject.find("signal=") != std::string::npos;
    }
    if (!signals) words.push_back("--seccomp-bpf");
    words.insert(words.end(), {"-e", "trace=" + traced});
    for (const std::string& inject : injects) words.insert(words.end(), {"-e", "inject=" + inject});
  }
  // strace's -E puts the setting into the environment of the traced program.
  for (const std::string& setting : settings) words.insert(words.end(), {"-E", setting});
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into words, which must not change from here until the spawn.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Nothing else: files other threads have open at this moment must not reach
  // the run, whose descriptor numbers the sweep compares.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A session of its own: no controlling terminal, as under cron. The signal
  // mask and dispositions are the defaults, whatever the test runner's are.
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t child = 0;
  // The error comes back as the return value, not in errno. Both objects are destroyed before the
  // check, so the throw leaks neither.
  int failed = posix_spawnp(&child, "strace", &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) throw std::runtime_error("cannot start strace");
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  Result result;
  // strace ends as its program did, with the same exit code or by the same signal, so these
  // describe the program.
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.output = ReadWhole(outPath);
  result.errors = ReadWhole(errPath);
  result.trace = ReadWhole(tracePath);
  return result;
}

std::string WhyNoStrace() {
  if (std::string emulator = testing_support::Emulator(); !emulator.empty())
    return "the programs run under " + emulator + ", whose own system calls strace would trace";
  testing_support::TempDir scratch;
  try {
    // Fails the first close of `true`. The exit code shows that the program ran to its end, the
    // mark in the trace that the fault was really injected; a strace that starts but may not trace
    // fails this check.
    Result probe = Run("true", {}, "close:error=EIO:when=1", scratch.path());
    if (probe.exitCode != 0 || probe.trace.find("(INJECTED)") == std::string::npos)
      return "strace cannot trace and inject faults here";
  } catch (const std::exception&) {
    return "strace is not installed";
  }
  return "";
}

}  // namespace traced_run
