// kalvex on a terminal when a signal comes from outside at a chosen moment:
// strace holds the program in one system call for a while, and the test sends
// the signal meanwhile. Whatever the signal and the moment, the terminal's
// modes come back as they were (a purge never touches them, so even SIGKILL
// leaves them), a stopped drawing comes out whole, a break shows "^C" once and
// is never lost to exit code 0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/reliability/traced_run.h"
#include "tests/rumor/screen_expect.h"
#include "tests/rumor/screen_terminal.h"
#include "tests/support/run_program.h"
#include "tests/support/terminal_modes.h"

namespace {

using testing_support::ClearedWith;
using testing_support::Count;
using testing_support::ExpectModesGivenBack;
using testing_support::ReadProcFile;
using testing_support::RunOnTerminal;
using testing_support::ScreenMismatches;
using testing_support::TempDir;
using testing_support::TerminalResult;
using testing_support::TerminalRun;
using testing_support::TerminalScreen;
using testing_support::UsageScreenLines;
using traced_run::Call;
using Clock = std::chrono::steady_clock;

int KalvexBelow(int pid, int depth) {
  if (ReadProcFile(pid, "comm") == "kalvex\n") return pid;
  if (depth == 0) return -1;
  std::istringstream children(ReadProcFile(pid, "task/" + std::to_string(pid) + "/children"));
  for (int child; children >> child;)
    if (int found = KalvexBelow(child, depth - 1); found > 0) return found;
  return -1;
}

// The kalvex that strace started, below the terminal's first process.
int TracedChild(int first) {
  auto deadline = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < deadline) {
    if (int pid = KalvexBelow(first, 3); pid > 0) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return -1;
}

// Waits until the program sits in one of the system calls for 50 ms on end,
// as it does only while strace holds it there. False when that never happens.
bool HeldIn(int pid, const std::vector<long>& numbers) {
  auto deadline = Clock::now() + std::chrono::seconds(5);
  auto since = Clock::time_point::max();
  while (Clock::now() < deadline) {
    std::istringstream syscall(ReadProcFile(pid, "syscall"));
    long current = -1;
    bool in = false;
    if (syscall >> current)
      for (long number : numbers) in = in || current == number;
    auto now = Clock::now();
    if (!in) {
      since = Clock::time_point::max();
    } else if (since == Clock::time_point::max()) {
      since = now;
    } else if (now - since >= std::chrono::milliseconds(50)) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

bool EchoOn(int master) {
  termios modes;
  return tcgetattr(master, &modes) == 0 && (modes.c_lflag & ECHO) != 0;
}

// Waits until the terminal's echo is as wanted; false when it never is.
bool EchoBecomes(int master, bool on, std::chrono::milliseconds within) {
  auto deadline = Clock::now() + within;
  while (Clock::now() < deadline) {
    if (EchoOn(master) == on) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return EchoOn(master) == on;
}

std::string StracePath() {
  for (const char* path : {"/usr/bin/strace", "/bin/strace"})
    if (access(path, X_OK) == 0) return path;
  return "";
}

// Why kalvex cannot be held by strace on a terminal here, or empty.
std::string WhyNotHere() {
  if (std::string why = traced_run::WhyNoStrace(); !why.empty()) return why;
  if (StracePath().empty()) return "strace is not installed";
  return "";
}

// kalvex under strace on a terminal; injects are strace's inject= expressions.
TerminalRun Traced(const std::string& trace, const std::string& traced,
                   const std::vector<std::string>& injects, const std::vector<std::string>& args) {
  TerminalRun run;
  run.program = StracePath();
  run.args = {"-f", "-qq", "-s", "64", "-o", trace, "-e", "trace=" + traced};
  for (const std::string& inject : injects)
    run.args.insert(run.args.end(), {"-e", "inject=" + inject});
  run.args.push_back(testing_support::ProgramPath("kalvex"));
  run.args.insert(run.args.end(), args.begin(), args.end());
  return run;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// ---- Signals from outside during a purge and during the usage screen -------------------

void LayRumors(const TempDir& dir) {
  for (int n = 3; n <= 5; ++n) dir.Write("kalvex" + std::to_string(n) + ".msg", std::to_string(n));
}

// kalvex DIR 3 5: delete rumor 3, then two renames, the first held by strace.
// A rename is one renameat2, or a linkat and an unlink where the host is built
// on generic calls only; strace holds whichever the build makes.
const std::string kRenameCalls = "renameat2,linkat";
const std::vector<long> kRenameNumbers = {SYS_renameat2, SYS_linkat};

// The usage screen's writes: 1 the clear, 2 the empty first row, 3 to 28 the
// first separator's pieces; the one held lies in its middle.
constexpr int kMiddleOfTheSeparator = 10;

// Every signal whose default action ends the process and that the run does not
// ignore on purpose (SIGPIPE and SIGXFSZ make writes fail instead), SIGINT
// aside: the break has rules of its own, below.
const int kEndingSignals[] = {SIGHUP,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,
                              SIGUSR1,   SIGSEGV, SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
                              SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

std::string SignalName(int signal) {
  if (signal == SIGRTMIN) return "RTMIN";
  if (signal == SIGRTMAX) return "RTMAX";
  return sigabbrev_np(signal);
}

struct SignalCase {
  int signal;
  bool usage;                         // while the usage screen is drawn; otherwise during a purge
  int write = kMiddleOfTheSeparator;  // the usage screen's write held
};

void PrintTo(const SignalCase& c, std::ostream* out) {
  *out << SignalName(c.signal)
       << (!c.usage       ? " during a purge"
           : c.write == 1 ? " right after the usage screen's first write"
                          : " during the usage screen");
}

std::vector<SignalCase> SignalCases() {
  std::vector<int> signals(std::begin(kEndingSignals), std::end(kEndingSignals));
  signals.insert(signals.end(), {SIGRTMIN, SIGRTMAX});
  std::vector<SignalCase> cases;
  for (bool usage : {false, true})
    for (int signal : signals) cases.push_back({signal, usage});
  // SIGKILL cannot be caught: a purge, which draws nothing, never turned echo
  // off. (During the usage screen it can leave echo off.)
  cases.push_back({SIGKILL, false});
  // Right after the first byte is written, before the screen has noted that
  // it drew: the colours are reset all the same.
  for (int signal : {SIGHUP, SIGTERM}) cases.push_back({signal, true, 1});
  return cases;
}

// Under AddressSanitizer the start-up handling of the fault signals is the
// sanitizer's own: it reports on the terminal and aborts, so only the modes
// are the run's to answer for.
bool SanitizerTakes(int signal) {
#ifdef __SANITIZE_ADDRESS__
  return signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE;
#else
  (void)signal;
  return false;
#endif
}

class FromOutside : public testing::TestWithParam<SignalCase> {
 protected:
  void SetUp() override {
    if (std::string why = WhyNotHere(); !why.empty()) GTEST_SKIP() << why;
  }
};

// Sets RLIMIT_CORE to 0 for the test's time: the signals that dump core would
// leave core files.
class NoCoreFiles {
 public:
  NoCoreFiles() {
    getrlimit(RLIMIT_CORE, &before_);
    rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
  }
  ~NoCoreFiles() { setrlimit(RLIMIT_CORE, &before_); }

 private:
  rlimit before_ = {};
};

TEST_P(FromOutside, AnEndingSignalGivesTheTerminalBackAndEndsTheProcessByItself) {
  const SignalCase c = GetParam();
  NoCoreFiles noCore;
  TempDir dir;
  TempDir scratch;
  LayRumors(dir);
  TerminalRun run =
      c.usage ? Traced(scratch / "trace", "write",
                       {"write:delay_exit=400000:when=" + std::to_string(c.write)}, {})
              : Traced(scratch / "trace", kRenameCalls,
                       {kRenameCalls + ":delay_exit=400000:when=1"}, {dir.path(), "3", "5"});
  bool held = false;
  bool echoWasOn = false;
  run.whileRunning = [&](int master, int child) {
    int kalvex = TracedChild(child);
    held = kalvex > 0 && HeldIn(kalvex, c.usage ? std::vector<long>{SYS_write} : kRenameNumbers);
    echoWasOn = EchoOn(master);
    if (held) kill(kalvex, c.signal);
  };
  TerminalScreen screen(25, 80);
  TerminalResult result = RunOnTerminal(run, screen);

  ASSERT_TRUE(held) << "strace never held the call";
  // The usage screen turns echo off while it draws; a purge never does.
  EXPECT_EQ(echoWasOn, !c.usage);
  ExpectModesGivenBack(result.before, result.after);
  if (SanitizerTakes(c.signal)) return;
  // strace ends itself by the signal that ended the program.
  EXPECT_EQ(result.signal, c.signal);
  if (c.usage) {
    // The prompt does not inherit the drawing's colours.
    EXPECT_TRUE(screen.PenIsDefault());
  } else {
    // Nothing drawn (strace may report a tracee it lost to SIGKILL there).
    if (c.signal != SIGKILL) {
      EXPECT_EQ(result.bytes, "");
    }
    // The deletion and the held rename (or its link) are done; the second
    // rename is not.
    EXPECT_EQ(dir.Read("kalvex3.msg"), "4");
    EXPECT_EQ(dir.Read("kalvex5.msg"), "5");
  }
}

INSTANTIATE_TEST_SUITE_P(Kalvex, FromOutside, testing::ValuesIn(SignalCases()),
                         [](const testing::TestParamInfo<SignalCase>& info) {
                           return SignalName(info.param.signal) + (!info.param.usage ? "_Purge"
                                                                   : info.param.write == 1
                                                                       ? "_UsageFirstWrite"
                                                                       : "_Usage");
                         });

// A signal ignored at start (nohup's SIGHUP, or any other) stays ignored while
// the run draws: the usage screen comes out whole and the run ends with 0.
TEST(IgnoredAtStart, StaysIgnoredWhileTheUsageScreenIsDrawn) {
  if (std::string why = WhyNotHere(); !why.empty()) GTEST_SKIP() << why;
  TempDir scratch;
  TerminalRun run =
      Traced(scratch / "trace", "write",
             {"write:delay_exit=400000:when=" + std::to_string(kMiddleOfTheSeparator)}, {});
  run.ignoredAtStart = {SIGHUP, SIGUSR1};
  bool held = false;
  run.whileRunning = [&](int, int child) {
    int kalvex = TracedChild(child);
    held = kalvex > 0 && HeldIn(kalvex, {SYS_write});
    if (!held) return;
    kill(kalvex, SIGHUP);
    kill(kalvex, SIGUSR1);
  };
  TerminalScreen screen(25, 80);
  TerminalResult result = RunOnTerminal(run, screen);

  ASSERT_TRUE(held) << "strace never held the write";
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(ScreenMismatches(screen, ClearedWith(UsageScreenLines())), "");
  ExpectModesGivenBack(result.before, result.after);
}

// What a shell draws while a job is stopped: its notice and prompt elsewhere,
// in its own colours. Written to the terminal as the shell would write it.
void DrawAsTheShellWould(int master) {
  int tty = open(ptsname(master), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return;
  const std::string shell = "\x1b[20;1H\x1b[1;33;41m";
  (void)!write(tty, shell.data(), shell.size());
  close(tty);
}

// A stop (Ctrl-Z) in the middle of a write of the usage screen: the terminal's
// modes are given back while the job is stopped; going on in the foreground
// turns echo off again, and the rest of the text goes out with its own
// position and colour, whatever the shell did meanwhile, so the usage screen
// comes out whole.
TEST(StopSignal, InTheMiddleOfAWriteTheUsageScreenStillComesOutWhole) {
  if (std::string why = WhyNotHere(); !why.empty()) GTEST_SKIP() << why;
  TempDir scratch;
  // The write is held on its way in, so the stop breaks it off before any of
  // it is written; the handler's colour reset and the retry after the stop
  // are held too.
  TerminalRun run =
      Traced(scratch / "trace", "write",
             {"write:delay_enter=300000:when=" + std::to_string(kMiddleOfTheSeparator) + ".." +
              std::to_string(kMiddleOfTheSeparator + 2)},
             {});
  run.asJob = true;
  bool held = false;
  bool echoOnWhileStopped = false;
  bool stayedStopped = false;
  bool echoOffAgain = false;
  run.whileRunning = [&](int master, int child) {
    int kalvex = TracedChild(child);
    held = kalvex > 0 && HeldIn(kalvex, {SYS_write});
    if (!held) return;
    kill(kalvex, SIGTSTP);
    echoOnWhileStopped = EchoBecomes(master, true, std::chrono::milliseconds(2000));
    // Well past the held write: a run that went on would have turned echo
    // off again, or ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    stayedStopped = EchoOn(master) && ReadProcFile(kalvex, "comm") == "kalvex\n";
    DrawAsTheShellWould(master);
    kill(kalvex, SIGCONT);
    // The retry is held too, so the run is still going.
    echoOffAgain = EchoBecomes(master, false, std::chrono::milliseconds(2000));
  };
  TerminalScreen screen(25, 80);
  TerminalResult result = RunOnTerminal(run, screen);

  ASSERT_TRUE(held) << "strace never held the write";
  EXPECT_TRUE(echoOnWhileStopped);
  EXPECT_TRUE(stayedStopped);
  EXPECT_TRUE(echoOffAgain);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(ScreenMismatches(screen, ClearedWith(UsageScreenLines())), "");
  EXPECT_EQ(screen.CursorRow(), 8);
  EXPECT_EQ(screen.CursorColumn(), 1);
  EXPECT_TRUE(screen.PenIsDefault());
  ExpectModesGivenBack(result.before, result.after);
}

// Ctrl-C typed during a purge: the terminal, whose echo the purge left alone,
// shows the key as "^C" itself, so the run adds only the line end: "^C" once.
TEST(BreakKeyDuringAPurge, ShowsOneNotice) {
  if (std::string why = WhyNotHere(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  TempDir scratch;
  LayRumors(dir);
  TerminalRun run = Traced(scratch / "trace", kRenameCalls,
                           {kRenameCalls + ":delay_exit=400000:when=1"}, {dir.path(), "3", "5"});
  bool held = false;
  run.whileRunning = [&](int master, int child) {
    int kalvex = TracedChild(child);
    held = kalvex > 0 && HeldIn(kalvex, kRenameNumbers);
    if (held) (void)!write(master, "\x03", 1);
  };
  TerminalScreen screen(25, 80);
  TerminalResult result = RunOnTerminal(run, screen);

  ASSERT_TRUE(held) << "strace never held the first rename";
  EXPECT_EQ(result.exitCode, 255);
  EXPECT_EQ(Count(result.bytes, "^C"), 1u);
  EXPECT_EQ(screen.At(1, 1).character, U'^');
  EXPECT_EQ(screen.At(1, 2).character, U'C');
  EXPECT_EQ(screen.CursorRow(), 2);
  EXPECT_EQ(screen.CursorColumn(), 1);
  ExpectModesGivenBack(result.before, result.after);
  // The purge runs to its end before the break is acted on.
  EXPECT_EQ(dir.Contents(),
            (std::map<std::string, std::string>{{"kalvex3.msg", "4"}, {"kalvex4.msg", "5"}}));
}

// ---- A break at the very end ------------------------------------------------------------

// Which call of the end of the run is held while the break comes.
struct EndCase {
  const char* name;
  bool usage;        // the usage screen; otherwise a purge, which draws nothing
  const char* call;  // the system call's name
  long number;       // and number
  // Picks the call among the traced ones; the last call it picks is held.
  std::function<bool(const Call&, int ttyFd)> picks;
  bool noticed;  // the break is seen by the last look: "^C" and 255
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

bool IsColourReset(const Call& call, int ttyFd) {
  return call.name == "write" && call.fd == ttyFd && call.strings.size() == 1 &&
         call.strings[0].size() >= 3 &&
         call.strings[0].compare(call.strings[0].size() - 3, 3, "[0m") == 0;
}
bool IsModesBack(const Call& call, int ttyFd) {
  return call.name == "ioctl" && call.fd == ttyFd && call.args.find("TCSETS") != std::string::npos;
}
bool IsHandlersBack(const Call& call, int) {
  return call.name == "rt_sigaction" && call.args.rfind("SIGTERM, {", 0) == 0;
}
bool IsBreakBack(const Call& call, int) {
  return call.name == "rt_sigaction" && call.args.rfind("SIGINT, {", 0) == 0;
}
bool IsTerminalClosed(const Call& call, int ttyFd) {
  return call.name == "close" && call.fd == ttyFd;
}

const EndCase kEndCases[] = {
    {"UsageColourReset", true, "write", SYS_write, IsColourReset, true},
    {"UsageModesBack", true, "ioctl", SYS_ioctl, IsModesBack, true},
    {"UsageHandlersBack", true, "rt_sigaction", SYS_rt_sigaction, IsHandlersBack, true},
    {"UsageBreakHandlingBack", true, "rt_sigaction", SYS_rt_sigaction, IsBreakBack, false},
    {"UsageTerminalClosed", true, "close", SYS_close, IsTerminalClosed, false},
    {"PurgeBreakHandlingBack", false, "rt_sigaction", SYS_rt_sigaction, IsBreakBack, false},
    {"PurgeTerminalClosed", false, "close", SYS_close, IsTerminalClosed, false},
};

class EndOfRunBreak : public testing::TestWithParam<EndCase> {
 protected:
  void SetUp() override {
    if (std::string why = WhyNotHere(); !why.empty()) GTEST_SKIP() << why;
  }
};

// Where the call lies in a plain traced run: strace's when= counter for it.
int Occurrence(const EndCase& c, const std::string& trace) {
  std::vector<Call> calls = traced_run::ParseTrace(trace);
  int ttyFd = -1;
  int found = -1;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Call& call = calls[i];
    if (call.name == "openat" && !call.strings.empty() && call.strings[0] == "/dev/tty")
      ttyFd = static_cast<int>(call.result);
    if (c.picks(call, ttyFd)) found = traced_run::Occurrence(calls, i);
  }
  return found;
}

TEST_P(EndOfRunBreak, IsNeverLost) {
  const EndCase& c = GetParam();
  TempDir dir;
  TempDir scratch;
  const std::vector<std::string> args =
      c.usage ? std::vector<std::string>{} : std::vector<std::string>{dir.path(), "3", "5"};

  // A plain run first, to find the call.
  LayRumors(dir);
  {
    TerminalScreen screen(25, 80);
    TerminalResult plain = RunOnTerminal(
        Traced(scratch / "plain", "openat,write,ioctl,rt_sigaction,close", {}, args), screen);
    ASSERT_EQ(plain.exitCode, 0);
  }
  const int when = Occurrence(c, ReadWhole(scratch / "plain"));
  ASSERT_GT(when, 0) << "the call is not in the run";

  // The same run again on a fresh directory, the call held.
  TempDir again;
  LayRumors(again);
  const std::vector<std::string> againArgs =
      c.usage ? std::vector<std::string>{} : std::vector<std::string>{again.path(), "3", "5"};
  TerminalRun run =
      Traced(scratch / "held", c.call,
             {std::string(c.call) + ":delay_exit=400000:when=" + std::to_string(when)}, againArgs);
  bool held = false;
  run.whileRunning = [&](int, int child) {
    int kalvex = TracedChild(child);
    held = kalvex > 0 && HeldIn(kalvex, {c.number});
    if (held) kill(kalvex, SIGINT);
  };
  TerminalScreen screen(25, 80);
  TerminalResult result = RunOnTerminal(run, screen);

  ASSERT_TRUE(held) << "strace never held the call";
  if (c.noticed) {
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_EQ(Count(result.bytes, "^C"), 1u);
    EXPECT_TRUE(screen.PenIsDefault());
  } else {
    // Past the last look the break takes its start-up effect: the default
    // one ends the process by SIGINT (and strace with it).
    EXPECT_EQ(result.signal, SIGINT);
    EXPECT_EQ(Count(result.bytes, "^C"), 0u);
  }
  ExpectModesGivenBack(result.before, result.after);
  if (!c.usage) {
    EXPECT_EQ(again.Contents(),
              (std::map<std::string, std::string>{{"kalvex3.msg", "4"}, {"kalvex4.msg", "5"}}));
  }
}

INSTANTIATE_TEST_SUITE_P(Kalvex, EndOfRunBreak, testing::ValuesIn(kEndCases),
                         [](const testing::TestParamInfo<EndCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
