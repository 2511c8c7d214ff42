// The process on Windows: command line, break, standard output and exit.
#include <atomic>
#include <cstring>

#include "host/host.h"
#include "host/memory.h"
#include "host/windows/command_tail.h"
#include "host/windows/transfer.h"
#include "host/windows/win32.h"

namespace host {
namespace windows {

const char* AfterProgramName(const char* commandLine) {
  const char* at = commandLine;
  bool quoted = false;
  for (; *at != '\0'; ++at) {
    if (*at == '"') {
      quoted = !quoted;
    } else if (!quoted && (*at == ' ' || *at == '\t')) {
      break;
    }
  }
  return at;
}

}  // namespace windows

namespace {

// The tail lies in the system's copy of the command line, which lasts as long
// as the process. No length cap applies.
Text g_tail = {"", 0};

// The break arrives on a thread of its own that the system starts for it.
// Between InstallBreak and ListenForBreak it is only held; whichever of the
// handler and ListenForBreak takes the held break first acts on it.
std::atomic<int> g_breakEnds{1};
std::atomic<int> g_listening{0};
std::atomic<int> g_held{0};
std::atomic<int> g_noted{0};
std::atomic<int> g_ending{0};
bool g_installed = false;

// Held while a break is looked at, while the run passes its last look
// (RestoreBreak), and for good once the process is being ended: so a break
// either comes before the last look and is noted for it, or after it and ends
// the process itself, or after the end was decided. None is lost to the run's
// own exit code.
SRWLOCK g_end = SRWLOCK_INIT;

[[noreturn]] void EndAtOnce(UINT code) {
  TerminateProcess(GetCurrentProcess(), code);
  ExitProcess(code);  // not reached: the process ends with the calling thread
}

// With g_end held.
void ActOnBreak() {
  // At once, from the break's own thread: nothing of the run may go on, and
  // nothing is written.
  if (g_breakEnds.load() != 0) EndAtOnce(255);
  g_noted.store(1);
}

BOOL WINAPI OnControl(DWORD event) {
  // Closing the console window, logging off and shutting down keep the
  // system's own handling.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  AcquireSRWLockExclusive(&g_end);
  // Past the run's last look a break has the effect the system gives it, as
  // on POSIX, where the start-up handling takes over: the process ends with
  // the system's code for a break, never with the run's own.
  if (g_ending.load() != 0) EndAtOnce(STATUS_CONTROL_C_EXIT);
  g_held.store(1);
  if (g_listening.load() != 0 && g_held.exchange(0) != 0) ActOnBreak();
  ReleaseSRWLockExclusive(&g_end);
  return TRUE;
}

}  // namespace

void BindProcess(int, char**) {
  // A heap that gives nothing at all is noted for the run's first check
  // (host/memory.h).
  memory::CheckHeap();
  // The C library's argv has quotes and backslashes interpreted; the programs
  // split the raw text themselves.
  const char* tail = windows::AfterProgramName(GetCommandLineA());
  g_tail = {tail, std::strlen(tail)};
}

Text CommandTail() { return g_tail; }

void InstallBreak(BreakAction action) {
  g_breakEnds.store(action == BreakAction::kEndProcess ? 1 : 0);
  g_noted.store(0);
  g_held.store(0);
  g_ending.store(0);
  // A Ctrl-C that the process was started to ignore (a new process group, or
  // a parent that ignored it) is never handed to a handler, so it stays
  // ignored; Ctrl-Break always arrives.
  if (!g_installed) g_installed = SetConsoleCtrlHandler(OnControl, TRUE) != 0;
}

void ListenForBreak() {
  AcquireSRWLockExclusive(&g_end);
  g_listening.store(1);
  if (g_held.exchange(0) != 0) ActOnBreak();
  ReleaseSRWLockExclusive(&g_end);
}

bool TakeBreak() { return g_noted.exchange(0) != 0; }

void RestoreBreak() {
  // The process ends straight after this and the last look at the break. The
  // handler stays in place, and from here on a break ends the process with
  // the system's code, as long as the run has not decided its end yet.
  AcquireSRWLockExclusive(&g_end);
  g_ending.store(1);
  ReleaseSRWLockExclusive(&g_end);
}

void WriteStandardOutput(const char* data, std::size_t size) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  // A failure is ignored: the run is ending and has nowhere else to report.
  (void)windows::WriteAll(out, data, size);
}

void WriteStandardError(const char* data, std::size_t size) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  (void)windows::WriteAll(err, data, size);
}

// A handle the system gives a file is never one of the standard ones, so
// nothing needs opening in their place.
void KeepStandardStreams() {}

const char* HostHelpWord() { return "/?"; }

void EndProcess(std::uint8_t code) {
  // For good: a break from now on comes after the end was decided.
  AcquireSRWLockExclusive(&g_end);
  ExitProcess(code);
}

}  // namespace host
