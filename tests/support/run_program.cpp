// Running the real programs from tests.
#include "tests/support/run_program.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "tests/support/break_at_start.h"

#ifndef BBS_PROGRAM_DIR
#error "BBS_PROGRAM_DIR must name the directory of the built programs"
#endif

namespace testing_support {
namespace {

// Gives tests a throwaway directory and runs programs in a forked child, collecting what they
// write and how they end. A run joins wrapper, emulator words, program and arguments into one
// argument list, then forks. The child sets up its streams, directory and break state and execs;
// the parent closes its write ends, calls the test's hook, drains both pipes and only then reaps
// the child. Directory entries are examined with lstat, so a symbolic link is treated as itself
// and removal never descends through one.
void RemoveTree(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return;
  if (S_ISDIR(status.st_mode)) {
    // Listing a directory and unlinking its entries needs read, write and search permission, which
    // a test may have taken away.
    chmod(path.c_str(), 0700);
    if (DIR* dir = opendir(path.c_str())) {
      while (const dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        RemoveTree(path + "/" + name);
      }
      closedir(dir);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/bbs-test-XXXXXX";
  // mkdtemp replaces the six X's in place, so it needs a writable, NUL-terminated copy; afterwards
  // the buffer holds the directory's real name.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buffer.data();
}

TempDir::~TempDir() { RemoveTree(path_); }

bool TempDir::Exists(const std::string& name) const {
  struct stat status;
  // A dangling symbolic link counts as existing, because the link itself is looked up.
  return lstat((*this / name).c_str(), &status) == 0;
}

void TempDir::MakeOld(const std::string& name) const {
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) throw std::runtime_error("no time of day");
  const struct timespec old[2] = {{now.tv_sec - 60, 0}, {now.tv_sec - 60, 0}};
  if (utimensat(AT_FDCWD, (*this / name).c_str(), old, AT_SYMLINK_NOFOLLOW) != 0)
    throw std::runtime_error("cannot set the time of " + name);
}

std::map<std::string, std::string> TempDir::Contents() const {
  std::map<std::string, std::string> contents;
  DIR* dir = opendir(path_.c_str());
  if (dir == nullptr) return contents;
  while (const dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat status;
    if (lstat((*this / name).c_str(), &status) != 0) continue;
    if (S_ISREG(status.st_mode)) {
      contents[name] = Read(name);
    } else if (S_ISLNK(status.st_mode)) {
      char target[4096];
      ssize_t size = readlink((*this / name).c_str(), target, sizeof target);
      // readlink adds no terminating NUL, so its return value gives the length; a failure (-1)
      // yields "<link >".
      contents[name] = "<link " + std::string(target, size > 0 ? size : 0) + ">";
    } else if (S_ISFIFO(status.st_mode)) {
      contents[name] = "<fifo>";
    } else if (S_ISDIR(status.st_mode)) {
      contents[name] = "<dir>";
    } else {
      contents[name] = "<special>";
    }
  }
  closedir(dir);
  return contents;
}

std::string ProgramPath(const std::string& name) {
  return std::string(BBS_PROGRAM_DIR) + "/" + name;
}

namespace {

std::vector<std::string> EmulatorWords() {
  std::vector<std::string> words;
#ifdef BBS_PROGRAM_EMULATOR
  std::string word;
  // The added blank flushes the last word: "emu -a  b" gives "emu", "-a" and "b", the double blank
  // adding no empty word.
  for (const char c : std::string(BBS_PROGRAM_EMULATOR) + " ") {
    if (c != ' ') {
      word += c;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
#endif
  return words;
}

}  // namespace

std::vector<std::string> ProgramCommand(const std::string& program) {
  std::vector<std::string> words;
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  if (program.rfind(std::string(BBS_PROGRAM_DIR) + "/", 0) == 0) words = EmulatorWords();
  words.push_back(program);
  return words;
}

std::string Emulator() {
  std::vector<std::string> words = EmulatorWords();
  return words.empty() ? "" : words.front();
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options) {
  int out[2];
  int err[2];
  if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> words = options.wrapper;
  for (const std::string& word : ProgramCommand(program)) words.push_back(word);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of words, so words must not change from here until the
  // exec.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    // A freshly forked child leads no process group, which setsid requires.
    if (options.noTerminal) setsid();
    int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    if (options.stdoutClosedPipe) {
      int dead[2];
      if (pipe(dead) != 0) _exit(126);
      // The child held the only reading end, so writing to standard output now raises SIGPIPE or
      // fails with EPIPE.
      close(dead[0]);
      dup2(dead[1], STDOUT_FILENO);
    } else {
      dup2(out[1], STDOUT_FILENO);
    }
    dup2(err[1], STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    close(err[0]);
    close(err[1]);
    if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0)
      _exit(126);
    SetBreakAtStart(options.breakPending, options.breakIgnored);
    // The program starts with the three standard streams only, whatever the
    // test runner has open.
    closefrom(STDERR_FILENO + 1);
    execvp(argv[0], argv.data());
    // Reached only when execvp fails; _exit skips the exit handlers and unflushed stdio buffers
    // copied from the test process.
    _exit(127);
  }
  // A write end left open in the parent would keep read from ever reporting end of file.
  close(out[1]);
  close(err[1]);
  if (options.whileRunning) options.whileRunning(static_cast<int>(child));
  RunResult result;
  // Both pipes are drained together so neither can fill up and stall the child.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  bool open[2] = {true, true};
  std::string* sinks[2] = {&result.output, &result.errors};
  while (open[0] || open[1]) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // At end of file poll may report POLLHUP without POLLIN, so any event leads to a read.
      if (!open[i] || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        open[i] = false;
        // poll ignores negative descriptors; otherwise a finished pipe would keep waking the loop
        // while the other is still open.
        fds[i].fd = -1;
      }
    }
  }
  close(out[0]);
  close(err[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Exactly one of these applies to an ended child: exit code 3 leaves signal at 0, while death by
  // SIGKILL leaves exitCode at -1 and sets signal to 9.
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

bool UnderWine() { return false; }

}  // namespace testing_support
