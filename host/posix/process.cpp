// The process on POSIX: command line, break, standard output and exit.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>
#include <string>

#include "host/host.h"
#include "host/memory.h"
#include "host/posix/syscall.h"
#include "host/posix/terminal.h"
#include "host/posix/write_all.h"

namespace host {
namespace {

// The process arguments joined with single blanks: the closest thing to the
// command tail the programs were written for. No length cap applies; a tail no
// longer than the PC's (127 bytes) takes no memory from the heap.
char g_shortTail[128];
std::string g_longTail;
Text g_tail = {"", 0};

volatile std::sig_atomic_t g_breakEnds = 1;
volatile std::sig_atomic_t g_breakNoted = 0;
struct sigaction g_startBreak;
bool g_installed = false;

// A break sent by the system rather than by a process (si_code above 0) came
// from the terminal's break key, which the terminal may have echoed itself.
void OnBreak(int, siginfo_t* info, void*) {
  if (g_breakEnds != 0) _exit(255);
  if (info != nullptr && info->si_code > 0) posix::NoteBreakKey();
  g_breakNoted = 1;
}

void MaskBreak(int how) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigprocmask(how, &set, nullptr);
}

}  // namespace

void BindProcess(int argc, char** argv) {
  memory::CheckHeap();
  std::size_t size = 0;
  for (int i = 1; i < argc; ++i) size += (i > 1 ? 1 : 0) + std::strlen(argv[i]);
  char* tail = g_shortTail;
  if (size >= sizeof g_shortTail) {
    bool kept = false;
    if (memory::Noted() == 0) {
      try {
        g_longTail.resize(size);
        tail = g_longTail.data();
        kept = true;
      } catch (const std::bad_alloc&) {
        kept = false;  // refused: noted and cut below
      }
    }
    if (!kept) {
      // Noted for the run's first check (host/memory.h); the tail is cut to
      // the PC's length, so that the run still comes to the step it would
      // have come to and reports there.
      memory::Note(kNotEnoughMemory);
      size = sizeof g_shortTail - 1;
    }
  }
  std::size_t at = 0;
  for (int i = 1; i < argc && at < size; ++i) {
    if (i > 1) tail[at++] = ' ';
    for (const char* c = argv[i]; *c != '\0' && at < size; ++c) tail[at++] = *c;
  }
  g_tail = {tail, at};
}

Text CommandTail() { return g_tail; }

void InstallBreak(BreakAction action) {
  g_breakEnds = action == BreakAction::kEndProcess ? 1 : 0;
  g_breakNoted = 0;
  // A write to a closed pipe fails with EPIPE instead of killing the process,
  // so the run still ends with its own exit code.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  // Likewise a write beyond the file-size limit (ulimit -f) fails with EFBIG,
  // which the run reports as a write that fell short, instead of SIGXFSZ
  // ending the process with no report.
  sigaction(SIGXFSZ, &ignore, nullptr);
  struct sigaction current;
  sigaction(SIGINT, nullptr, &current);
  // A break ignored at start (a background job) stays ignored.
  if (current.sa_handler == SIG_IGN) return;
  struct sigaction mine = {};
  mine.sa_sigaction = OnBreak;
  sigemptyset(&mine.sa_mask);
  mine.sa_flags = SA_SIGINFO;
  sigaction(SIGINT, &mine, &g_startBreak);
  g_installed = true;
}

void ListenForBreak() { MaskBreak(SIG_UNBLOCK); }

bool TakeBreak() {
  if (g_breakNoted == 0) return false;
  g_breakNoted = 0;
  return true;
}

void RestoreBreak() {
  if (!g_installed) return;
  // Swapped while the break is held back, so that every break either came
  // before and was noted, or takes the start-up handling's effect once it is
  // let through; none falls between the two and is lost.
  MaskBreak(SIG_BLOCK);
  sigaction(SIGINT, &g_startBreak, nullptr);
  g_installed = false;
  MaskBreak(SIG_UNBLOCK);
}

void WriteStandardOutput(const char* data, std::size_t size) {
  (void)posix::WriteAll(STDOUT_FILENO, data, size);
}

void WriteStandardError(const char* data, std::size_t size) {
  (void)posix::WriteAll(STDERR_FILENO, data, size);
}

void KeepStandardStreams() {
  // An open takes the lowest free descriptor: a closed standard input is
  // filled on the way, which keeps the run's files off it as well.
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    while (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int opened = open("/dev/null", O_RDWR | O_CLOEXEC);
      if (opened == -1) break;
      if (opened > fd) {
        close(opened);
        break;
      }
    }
  }
}

const char* HostHelpWord() { return nullptr; }

void EndProcess(std::uint8_t code) { _exit(code); }

}  // namespace host
