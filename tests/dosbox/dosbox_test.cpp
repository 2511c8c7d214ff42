// The programs beside DOSBox, the DOS emulator many boards run in: the text
// directory is a mounted DOS drive, DOS software writes it, the programs run on
// the host, and DOS software must then find every file by its name.
//
// A session is one emulator process, headless, with three drives: C: holds the
// DOS test programs (SHOW.COM, WAITFLAG.COM, assembled from the .asm files
// here) and the batch file the session runs, D: the reports DOS writes and the
// flag the live session waits on, E: the text directory. Every emulator run is
// bounded in time; one that hangs is killed and the test fails.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_program.h"

#ifndef BBS_DOS_PROGRAM_DIR
#error "BBS_DOS_PROGRAM_DIR must name the directory of the assembled DOS programs"
#endif

namespace {

using testing_support::ProgramPath;
using testing_support::RunProgram;
using testing_support::TempDir;
using Clock = std::chrono::steady_clock;
using Listing = std::map<std::string, std::string>;

// A run is under a second; these leave room for a slow machine.
constexpr auto kRunLimit = std::chrono::seconds(30);

std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Every file in a directory with its bytes.
Listing Contents(const std::string& path) {
  Listing files;
  if (DIR* dir = opendir(path.c_str())) {
    while (const dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') files[entry->d_name] = ReadAll(path + "/" + entry->d_name);
    closedir(dir);
  }
  return files;
}

// One emulator process. A process still running when this goes away is killed.
class Emulator {
 public:
  Emulator(const std::string& program, const std::string& config, const std::string& log) {
    // The environment with no screen and no sound: the emulator runs without
    // either. Built before the fork, so the child only calls what is safe there.
    std::vector<std::string> variables = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
    for (char** entry = environ; *entry != nullptr; ++entry)
      if (std::strncmp(*entry, "SDL_", 4) != 0) variables.push_back(*entry);
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string configFlag = "-conf";
    std::string noConsole = "-noconsole";
    std::string name = program;
    std::string configPath = config;
    char* argv[] = {name.data(), configFlag.data(), configPath.data(), noConsole.data(), nullptr};
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      int in = open("/dev/null", O_RDONLY);
      int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0) _exit(126);
      dup2(in, STDIN_FILENO);
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
      closefrom(STDERR_FILENO + 1);
      execve(argv[0], argv, envp.data());
      _exit(127);
    }
  }
  ~Emulator() {
    if (Running()) {
      kill(pid_, SIGKILL);
      Reap(true);
    }
  }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  bool Running() { return pid_ > 0 && !exited_ && !Reap(false); }

  // Whether the process ended by itself within the limit; if not, it is killed.
  bool Finish(Clock::duration limit = kRunLimit) {
    auto deadline = Clock::now() + limit;
    while (Running()) {
      if (Clock::now() > deadline) {
        kill(pid_, SIGKILL);
        Reap(true);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return exited_ && WIFEXITED(status_);
  }

 private:
  bool Reap(bool block) {
    pid_t got;
    do got = waitpid(pid_, &status_, block ? 0 : WNOHANG);
    while (got < 0 && errno == EINTR);
    if (got == pid_) exited_ = true;
    return exited_;
  }

  pid_t pid_ = -1;
  int status_ = 0;
  bool exited_ = false;
};

// The drives of a session and the files DOS leaves on them.
class Session {
 public:
  Session() {
    for (const char* drive : {"c", "d", "e"}) mkdir((root_ / drive).c_str(), 0755);
    for (const char* program : {"SHOW.COM", "WAITFLAG.COM"})
      WriteAll(Drive('c') + "/" + program,
               ReadAll(std::string(BBS_DOS_PROGRAM_DIR) + "/" + program));
  }

  std::string Drive(char letter) const { return root_ / std::string(1, letter); }
  std::string Log() const { return ReadAll(root_ / "dosbox.log"); }

  // Starts the emulator on a batch file of these lines; it exits after them.
  Emulator Start(const std::string& program, const std::vector<std::string>& lines) {
    std::string batch = "@echo off\r\n";
    for (const std::string& line : lines) batch += line + "\r\n";
    WriteAll(Drive('c') + "/RUN.BAT", batch);
    std::string config =
        "[sdl]\noutput=surface\n"
        "[dosbox]\nmemsize=4\n"
        "[cpu]\ncore=normal\ncycles=max\n"
        "[mixer]\nnosound=true\n"
        "[speaker]\npcspeaker=false\ntandy=off\n"
        "[midi]\nmpu401=none\n"
        "[dos]\nkeyboardlayout=none\n"
        "[autoexec]\n";
    for (char letter : {'c', 'd', 'e'})
      config += std::string("mount ") + letter + " " + Drive(letter) + "\n";
    config += "c:\ncall RUN.BAT\nexit\n";
    WriteAll(root_ / "dosbox.conf", config);
    return Emulator(program, root_ / "dosbox.conf", root_ / "dosbox.log");
  }

 private:
  TempDir root_;
};

// ---- The text directory as DOS software writes it ------------------------------

// Rumors KALVEX0.MSG .. KALVEX7.MSG, the list ZORBAVEN.DAT of a header and 11
// entries, companions QUELTA1.DAT .. QUELTA11.DAT; DOS writes upper-case names
// and ends every line with CR LF.
std::string RumorBody(int n) { return "rumor " + std::to_string(n) + "\r\n"; }
std::string CompanionBody(int k) { return "companion " + std::to_string(k) + "\r\n"; }
const char* const kHeader = "*** one-liners ***";

std::vector<std::string> BuildLines() {
  std::vector<std::string> lines;
  for (int n = 0; n <= 7; ++n)
    lines.push_back("echo rumor " + std::to_string(n) + ">E:\\KALVEX" + std::to_string(n) + ".MSG");
  for (int k = 1; k <= 11; ++k)
    lines.push_back("echo companion " + std::to_string(k) + ">E:\\QUELTA" + std::to_string(k) +
                    ".DAT");
  lines.push_back(std::string("echo ") + kHeader + ">E:\\ZORBAVEN.DAT");
  for (int k = 1; k <= 11; ++k)
    lines.push_back("echo entry " + std::to_string(k) + ">>E:\\ZORBAVEN.DAT");
  return lines;
}

Listing Built() {
  Listing files;
  for (int n = 0; n <= 7; ++n) files["KALVEX" + std::to_string(n) + ".MSG"] = RumorBody(n);
  for (int k = 1; k <= 11; ++k) files["QUELTA" + std::to_string(k) + ".DAT"] = CompanionBody(k);
  std::string list = std::string(kHeader) + "\r\n";
  for (int k = 1; k <= 11; ++k) list += "entry " + std::to_string(k) + "\r\n";
  files["ZORBAVEN.DAT"] = list;
  return files;
}

// What DOS should find after kalvex E 2 5 and listtrim E: rumors 3 .. 5 one
// number down, companions 2 .. 11 one number down, the list without entry 1.
// Names as DOS spells them.
Listing Purged() {
  Listing files;
  for (int n : {0, 1, 6, 7}) files["KALVEX" + std::to_string(n) + ".MSG"] = RumorBody(n);
  for (int n = 2; n <= 4; ++n) files["KALVEX" + std::to_string(n) + ".MSG"] = RumorBody(n + 1);
  for (int k = 1; k <= 10; ++k) files["QUELTA" + std::to_string(k) + ".DAT"] = CompanionBody(k + 1);
  std::string list = std::string(kHeader) + "\r\n";
  for (int k = 2; k <= 11; ++k) list += "entry " + std::to_string(k) + "\r\n";
  files["ZORBAVEN.DAT"] = list;
  return files;
}

// The names the purge frees: DOS must no longer find them.
const std::vector<std::string> kFreed = {"KALVEX5.MSG", "QUELTA11.DAT"};

// Batch lines that make DOS open each name on E: and report it on D:, then
// list E: there.
std::vector<std::string> CheckLines(const Listing& expected) {
  std::vector<std::string> lines;
  for (const auto& entry : expected) lines.push_back("SHOW E:\\" + entry.first + ">>D:\\SEEN.TXT");
  for (const std::string& name : kFreed) lines.push_back("SHOW E:\\" + name + ">>D:\\SEEN.TXT");
  lines.push_back("dir E:\\>D:\\DIR.TXT");
  return lines;
}

// SHOW's records, by name: "opened: " and the bytes, or "error " and the number.
Listing SeenByDos(const std::string& report) {
  Listing seen;
  std::size_t at = 0;
  while (at < report.size()) {
    std::size_t space = report.find(' ', at);
    if (space == std::string::npos || report.compare(at, 3, "E:\\") != 0) break;
    std::string name = report.substr(at + 3, space - at - 3);
    std::size_t end = report.find("\r\n", space);
    if (report.compare(space + 1, 8, "opened: ") == 0) {
      // The bytes of a file end with its own CR LF, then SHOW's.
      end = report.find("\r\n\r\n", space);
      if (end == std::string::npos) break;
      seen[name] = "opened: " + report.substr(space + 9, end + 2 - space - 9);
      at = end + 4;
    } else {
      if (end == std::string::npos) break;
      seen[name] = report.substr(space + 1, end - space - 1);
      at = end + 2;
    }
  }
  return seen;
}

Listing ExpectedSeen(const Listing& expected) {
  Listing seen;
  for (const auto& [name, bytes] : expected) seen[name] = "opened: " + bytes;
  for (const std::string& name : kFreed) seen[name] = "error 2";
  return seen;
}

// The file names in the output of DIR, as NAME.EXT.
std::set<std::string> DirNames(const std::string& listing) {
  std::set<std::string> names;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::vector<std::string> word;
    for (std::string w; words >> w;) word.push_back(w);
    if (line.find("<DIR>") != std::string::npos || line.find("File(s)") != std::string::npos ||
        line.find("Dir(s)") != std::string::npos || word.size() < 4 || word[0] == "Directory")
      continue;
    names.insert(word.size() == 5 ? word[0] + "." + word[1] : word[0]);
  }
  return names;
}

std::set<std::string> NamesOf(const Listing& files) {
  std::set<std::string> names;
  for (const auto& entry : files) names.insert(entry.first);
  return names;
}

// How many of the expected files DOS opened with the expected bytes.
int FoundRight(const Listing& seen, const Listing& expected) {
  int found = 0;
  for (const auto& [name, bytes] : expected) {
    auto it = seen.find(name);
    if (it != seen.end() && it->second == "opened: " + bytes) ++found;
  }
  return found;
}

void PurgeOnTheHost(const std::string& text) {
  auto kalvex = RunProgram(ProgramPath("kalvex"), {text, "2", "5"});
  EXPECT_EQ(kalvex.exitCode, 0) << kalvex.output;
  auto listtrim = RunProgram(ProgramPath("listtrim"), {text});
  EXPECT_EQ(listtrim.exitCode, 0) << listtrim.output;
}

class BesideDosBox : public testing::Test {
 protected:
  void SetUp() override {
#if !BBS_HAVE_NASM
    GTEST_SKIP() << "nasm was not found when the build was configured, so the DOS test programs "
                    "were not assembled (Debian package nasm)";
#endif
    dosbox_ = FindOnPath("dosbox");
    if (dosbox_.empty()) GTEST_SKIP() << "dosbox is not installed (Debian package dosbox)";
    // One short session first: where the emulator cannot start or run a batch
    // file here, there is nothing to test against.
    Session probe;
    Emulator emulator = probe.Start(dosbox_, {"echo ready>D:\\READY.TXT"});
    bool ended = emulator.Finish();
    if (ReadAll(probe.Drive('d') + "/READY.TXT") != "ready\r\n")
      GTEST_SKIP() << "DOSBox cannot start here ("
                   << (ended ? "it ended without running its batch file" : "it hung and was killed")
                   << "); its output:\n"
                   << probe.Log();
  }

  std::string dosbox_;
};

// DOS builds the directory, the programs purge it, DOS started afresh finds
// every file by its name with the right bytes, and lists exactly those names.
TEST_F(BesideDosBox, RoundTrip) {
  Session session;
  {
    Emulator build = session.Start(dosbox_, BuildLines());
    ASSERT_TRUE(build.Finish()) << "the emulator did not finish building the directory\n"
                                << session.Log();
  }
  ASSERT_EQ(Contents(session.Drive('e')), Built()) << "DOS did not build the directory as expected";

  PurgeOnTheHost(session.Drive('e'));

  Emulator check = session.Start(dosbox_, CheckLines(Purged()));
  ASSERT_TRUE(check.Finish()) << session.Log();
  Listing seen = SeenByDos(ReadAll(session.Drive('d') + "/SEEN.TXT"));
  EXPECT_EQ(seen, ExpectedSeen(Purged()));
  EXPECT_EQ(DirNames(ReadAll(session.Drive('d') + "/DIR.TXT")), NamesOf(Purged()));
}

// DOS builds the directory and keeps running while the programs purge it;
// then the same emulator process opens every file by its name. The emulator
// keeps the names it has seen and finds a renamed file only under the
// spelling it knew: a rename that gave KALVEX3.MSG the name kalvex2.msg would
// hide it from the running board.
TEST_F(BesideDosBox, Live) {
  Session session;
  std::vector<std::string> lines = BuildLines();
  // DOS creates the flag, so that the running emulator knows the file; the
  // host only changes its bytes.
  lines.push_back("echo wait>D:\\FLAG.TXT");
  lines.push_back("WAITFLAG D:\\FLAG.TXT");
  lines.push_back("if errorlevel 1 goto late");
  for (const std::string& line : CheckLines(Purged())) lines.push_back(line);
  lines.push_back("goto end");
  lines.push_back(":late");
  lines.push_back("echo late>D:\\LATE.TXT");
  lines.push_back(":end");
  Emulator emulator = session.Start(dosbox_, lines);

  const std::string flag = session.Drive('d') + "/FLAG.TXT";
  auto deadline = Clock::now() + kRunLimit;
  while (ReadAll(flag) != "wait\r\n" && emulator.Running() && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(ReadAll(flag), "wait\r\n") << "DOS never got to wait for the host\n" << session.Log();

  PurgeOnTheHost(session.Drive('e'));
  WriteAll(flag, "go\r\n");

  ASSERT_TRUE(emulator.Finish()) << session.Log();
  ASSERT_EQ(ReadAll(session.Drive('d') + "/LATE.TXT"), "") << "DOS stopped waiting too soon";
  Listing seen = SeenByDos(ReadAll(session.Drive('d') + "/SEEN.TXT"));
  int found = FoundRight(seen, Purged());
  EXPECT_EQ(found, static_cast<int>(Purged().size()))
      << "the running DOS found " << found << " of " << Purged().size() << " files";
  EXPECT_EQ(seen, ExpectedSeen(Purged()));
  EXPECT_EQ(DirNames(ReadAll(session.Drive('d') + "/DIR.TXT")), NamesOf(Purged()));
}

}  // namespace
