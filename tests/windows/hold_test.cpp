// listtrim waits while another run holds its directory, and a Ctrl-Break
// while it waits ends it at once with 255 and nothing changed. The test holds
// the directory itself, through the host layer's own mutex for it. (Waiting
// in the hold is the one place where a Windows run blocks in a service, so it
// is where the break can be sent at a known point.)
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "host/windows/directory.h"
#include "tests/support/run_program.h"
#include "tests/support/unchanged.h"

namespace {

using testing_support::Place;
using testing_support::ProgramPath;
using testing_support::RunLeavingUnchanged;
using testing_support::RunOptions;
using testing_support::RunProgram;
using testing_support::TempDir;

void LayList(const TempDir& dir) {
  dir.Write("ZORBAVEN.DAT", "header\r\nfirst\r\nsecond\r\n");
  for (int k = 1; k <= 11; ++k) dir.Write("QUELTA" + std::to_string(k) + ".DAT", std::to_string(k));
}

// The directory as a place a run that ends early must not change.
Place Directory(const TempDir& dir) {
  return {"the directory", [&dir] { return dir.Contents(); }};
}

bool StillRunning(int pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return false;
  bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

// The directory held by the test for as long as the object lives.
class HeldDirectory {
 public:
  explicit HeldDirectory(const std::string& path)
      : mutex_(host::windows::OpenDirectoryHold(path.c_str())) {
    held_ = mutex_ != nullptr && WaitForSingleObject(mutex_, 0) == WAIT_OBJECT_0;
  }
  ~HeldDirectory() {
    Release();
    if (mutex_ != nullptr) CloseHandle(mutex_);
  }
  bool Held() const { return held_; }
  void Release() {
    if (held_) ReleaseMutex(mutex_);
    held_ = false;
  }

 private:
  HANDLE mutex_;
  bool held_ = false;
};

TEST(WindowsHold, ASecondRunWaitsUntilTheDirectoryIsFree) {
  TempDir dir;
  LayList(dir);
  const auto before = dir.Contents();
  HeldDirectory hold(dir.path());
  ASSERT_TRUE(hold.Held());
  bool waited = false;
  bool untouched = false;
  RunOptions options;
  options.whileRunning = [&](int pid) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    waited = StillRunning(pid);
    untouched = dir.Contents() == before;
    hold.Release();
  };
  auto result = RunProgram(ProgramPath("listtrim"), {dir.path()}, options);
  EXPECT_TRUE(waited) << "listtrim did not wait for the held directory";
  EXPECT_TRUE(untouched) << "listtrim changed the directory while it was held";
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, "");
  EXPECT_FALSE(dir.Exists("QUELTA11.DAT"));
}

// Another program can hold the mutex for ever: the run waits 10 s at most,
// then fails its change of directory with 5, nothing changed.
TEST(WindowsHold, ADirectoryHeldForTenSecondsEndsTheRunWith5) {
  TempDir dir;
  LayList(dir);
  HeldDirectory hold(dir.path());
  ASSERT_TRUE(hold.Held());
  auto start = std::chrono::steady_clock::now();
  auto result = RunLeavingUnchanged(
      {Directory(dir)}, [&] { return RunProgram(ProgramPath("listtrim"), {dir.path()}); });
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result.exitCode, 5);
  EXPECT_EQ(result.output, testing_support::ReportLine(5, site::kChangeDir));
  EXPECT_GE(waited, std::chrono::milliseconds(9900));
  EXPECT_LT(waited, std::chrono::seconds(14));
}

TEST(WindowsHold, ACtrlBreakWhileWaitingEndsWith255AndChangesNothing) {
  TempDir dir;
  LayList(dir);
  const auto before = dir.Contents();
  HeldDirectory hold(dir.path());
  ASSERT_TRUE(hold.Held());
  HANDLE console = CreateFileA("CONOUT$", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE)
    GTEST_SKIP() << "no console (start the tests from a terminal)";
  CloseHandle(console);
  bool waiting = false;
  bool sent = false;
  RunOptions options;
  options.noTerminal = false;   // the break comes through the shared console
  options.breakIgnored = true;  // a process group of its own: Ctrl-C off, Ctrl-Break on
  options.whileRunning = [&](int pid) {
    // Long enough to be past the program's start-up, where its handler goes in.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    waiting = StillRunning(pid);
    sent = GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(pid)) != 0;
    if (!sent) hold.Release();  // lets the run end
  };
  auto result = RunProgram(ProgramPath("listtrim"), {dir.path()}, options);
  // Wine's console, on a terminal, refuses to generate the event (error 6).
  if (!sent && testing_support::UnderWine())
    GTEST_SKIP() << "Wine's console does not send Ctrl-Break";
  ASSERT_TRUE(waiting) << "listtrim did not wait for the held directory";
  ASSERT_TRUE(sent) << "the console did not take the Ctrl-Break";
  EXPECT_EQ(result.exitCode, 255);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(dir.Contents(), before);
}

}  // namespace
