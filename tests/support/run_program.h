// Running the real programs from tests: a fresh directory per test, the exact
// bytes a run writes to standard output, its exit code, and the directory's
// contents afterwards.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/check_sites.h"

namespace testing_support {

// A temporary directory that is removed with everything in it at the end of
// the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  void Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;
  // Sets the entry's own modification time (a link's, not its target's) a
  // minute back: a leftover then, and no other program's save in progress.
  void MakeOld(const std::string& name) const;
  // Every entry name with its bytes; a directory as "<dir>", a symbolic link
  // as "<link TARGET>", a FIFO as "<fifo>", anything else as "<special>".
  std::map<std::string, std::string> Contents() const;

 private:
  std::string path_;
};

struct RunOptions {
  std::string workingDirectory;  // empty: the test's own
  // Start the program with SIGINT blocked and pending, so the break arrives
  // exactly when the program first unblocks it.
  bool breakPending = false;
  // Start with SIGINT ignored, as a background job is.
  bool breakIgnored = false;
  // Standard output is a pipe whose reading end is already closed.
  bool stdoutClosedPipe = false;
  // Run in a new session without a controlling terminal.
  bool noTerminal = true;
  // Prefix the program with these words (for instance "unshare", "-m", ...).
  std::vector<std::string> wrapper;
  // Called with the child's process id once it has been started, before its
  // output is collected: lets a test signal the program while it runs.
  std::function<void(int pid)> whileRunning;
};

struct RunResult {
  int exitCode = -1;   // -1 when the program did not exit normally
  int signal = 0;      // the signal that ended it, if any
  std::string output;  // everything written to standard output
  std::string errors;  // everything written to standard error
};

// The path of a program built by this project (kalvex, listtrim).
std::string ProgramPath(const std::string& name);

// The words that start program: in a build for another CPU, a program of this
// project is started under the emulator (qemu-user), anything else as it is.
std::vector<std::string> ProgramCommand(const std::string& program);

// The emulator the programs run under (for instance "qemu-arm"), or empty when
// they run on this machine's CPU.
std::string Emulator();

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options = {});

// Whether the programs run under Wine rather than on Windows itself (always
// false on POSIX): a test of what Wine does not do as Windows does skips there.
bool UnderWine();

// The failure report line for a code and the check step that found it, for
// comparisons; the sites are core/check_sites.h's.
std::string ReportLine(int code, FailureLocation site);

}  // namespace testing_support
