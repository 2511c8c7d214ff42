// The text screen on POSIX: the controlling terminal, driven with ECMA-48
// control sequences.
//
// Drawing goes to /dev/tty, never to standard output or standard error, so
// redirecting the program's output captures nothing of the screen. Without a
// controlling terminal every call does nothing. Opening the screen writes
// nothing: a run that draws nothing leaves the terminal exactly as it was.
//
// Colours are always sent explicitly, never as the terminal's defaults, and the
// cursor is placed with explicit positions: the console keeps the PC's rules,
// and the terminal's own (deferred wrap at the last column) never come into it.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include "host/cp437.h"
#include "host/host.h"
#include "host/memory.h"
#include "host/posix/handle.h"
#include "host/posix/syscall.h"

namespace host {
namespace {

constexpr ScreenArea kUsualArea{80, 25};

// Room for what one write of the console puts out, set aside when the screen
// opens, so that drawing never takes memory. A write is at most 80 bytes of
// text, and a byte becomes at most 60 bytes of output: a cursor position and
// an attribute (14 and 12 bytes), its glyph (3), and the scroll after the
// last column (31).
constexpr std::size_t kMostPending = 8192;

// The terminal's echo of typed keys, which is off while the run has the
// screen (NOFLSH, set beside it, keeps a break from flushing drawn output).
constexpr tcflag_t kEchoModes = ECHO | ECHOCTL | ECHONL;

struct Terminal {
  // The fields the signal handlers below use are written by the run only
  // while those signals are held back, or before the handlers are in place.
  volatile std::sig_atomic_t fd = -1;
  ScreenArea area = kUsualArea;
  volatile std::sig_atomic_t modesChanged = 0;
  termios startModes = {};
  std::string pending;                     // drawn but not yet written
  volatile std::sig_atomic_t drawn = 0;    // whether anything reached the terminal
  bool coloured = false;                   // colours were selected since they were last reset
  volatile std::sig_atomic_t resumed = 0;  // the job went on after a stop
  // Where the terminal's cursor stands, as this side put it; row 0 when not
  // known (never placed yet, or held at the last column after a character).
  int row = 0;
  int column = 0;
  int attribute = -1;  // the attribute the terminal draws in; -1 when not set
};

Terminal g_terminal;
// The terminal's descriptor itself; g_terminal.fd is the number the signal
// handlers read, set while this holds it.
posix::Descriptor g_tty;

// The signals that end the process from outside, and the job-control pair.
// While the run has the terminal, each gives the terminal back before it
// takes effect, so echo is never left off: an ending signal then ends the
// process by itself, a stop stops it, and going on in the foreground turns
// echo off again.
constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGQUIT};
constexpr int kHandledSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT};
constexpr int kHandledCount = sizeof kHandledSignals / sizeof kHandledSignals[0];
struct sigaction g_startHandling[kHandledCount];
bool g_handlersIn[kHandledCount] = {};

void HoldSignals(sigset_t& before) {
  sigset_t hold;
  sigemptyset(&hold);
  for (int signal : kHandledSignals) sigaddset(&hold, signal);
  sigprocmask(SIG_BLOCK, &hold, &before);
}

bool InForeground(int fd) { return tcgetpgrp(fd) == getpgrp(); }

// Turns echo off and keeps a break from flushing the output. Only from the
// foreground: a background job would be stopped for touching the modes, and
// the modes belong to the job that has the terminal.
void TakeModes() {
  termios modes;
  if (g_terminal.modesChanged != 0 || !InForeground(g_terminal.fd) ||
      tcgetattr(g_terminal.fd, &modes) != 0)
    return;
  g_terminal.startModes = modes;
  modes.c_lflag &= ~kEchoModes;
  modes.c_lflag |= NOFLSH;
  if (posix::RetryOnInterrupt([&] { return tcsetattr(g_terminal.fd, TCSANOW, &modes); }) == 0)
    g_terminal.modesChanged = 1;
}

// Puts back the modes the run changed, and only those. A run sent to the
// background in the meantime must not stop for it, so SIGTTOU is held off.
void GiveModesBack() {
  if (g_terminal.modesChanged == 0) return;
  g_terminal.modesChanged = 0;
  sigset_t hold;
  sigset_t before;
  sigemptyset(&hold);
  sigaddset(&hold, SIGTTOU);
  sigprocmask(SIG_BLOCK, &hold, &before);
  termios modes;
  if (tcgetattr(g_terminal.fd, &modes) == 0) {
    constexpr tcflag_t kChanged = kEchoModes | NOFLSH;
    modes.c_lflag = (modes.c_lflag & ~kChanged) | (g_terminal.startModes.c_lflag & kChanged);
    posix::RetryOnInterrupt([&] { return tcsetattr(g_terminal.fd, TCSANOW, &modes); });
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

// The handlers below, like TakeModes and GiveModesBack above that they use,
// make only calls that are safe in a signal handler.

// The colours back to the terminal's own, written at once.
void ResetColours() {
  static constexpr char kReset[] = "\x1b[0m";
  if (g_terminal.drawn == 0) return;
  (void)posix::RetryOnInterrupt([&] { return write(g_terminal.fd, kReset, sizeof kReset - 1); });
}

// Lets the signal take its default effect now: the process ends (or stops)
// by it, as its status shows.
void TakeDefaultEffect(int signal) {
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  raise(signal);  // held back while its handler runs
  sigset_t let;
  sigemptyset(&let);
  sigaddset(&let, signal);
  sigprocmask(SIG_UNBLOCK, &let, nullptr);
}

void OnEndingSignal(int signal) {
  ResetColours();
  GiveModesBack();
  TakeDefaultEffect(signal);
}

void InstallHandler(int signal, void (*handler)(int));

void OnStop(int signal) {
  int error = errno;
  ResetColours();
  GiveModesBack();
  TakeDefaultEffect(signal);
  // Going on again (fg, bg, or a stop the system discarded).
  InstallHandler(signal, OnStop);
  g_terminal.resumed = 1;
  TakeModes();
  errno = error;
}

// The shell drew in the meantime, so the colours and the cursor are no longer
// known; echo goes off again when the job is in the foreground.
void OnContinue(int) {
  int error = errno;
  g_terminal.resumed = 1;
  TakeModes();
  errno = error;
}

void InstallHandler(int signal, void (*handler)(int)) {
  struct sigaction mine = {};
  mine.sa_handler = handler;
  sigemptyset(&mine.sa_mask);
  for (int other : kHandledSignals) sigaddset(&mine.sa_mask, other);
  sigaction(signal, &mine, nullptr);
}

// Takes over the handled signals, except those ignored at start (nohup's
// SIGHUP stays ignored).
void TakeSignals() {
  for (int i = 0; i < kHandledCount; ++i) {
    int signal = kHandledSignals[i];
    if (sigaction(signal, nullptr, &g_startHandling[i]) != 0 ||
        g_startHandling[i].sa_handler == SIG_IGN)
      continue;
    bool ending = false;
    for (int end : kEndingSignals) ending = ending || end == signal;
    InstallHandler(signal, ending ? OnEndingSignal : signal == SIGTSTP ? OnStop : OnContinue);
    g_handlersIn[i] = true;
  }
}

void PutSignalsBack() {
  for (int i = 0; i < kHandledCount; ++i) {
    if (!g_handlersIn[i]) continue;
    sigaction(kHandledSignals[i], &g_startHandling[i], nullptr);
    g_handlersIn[i] = false;
  }
}

void Append(const char* text) { g_terminal.pending += text; }

// After a stop the terminal's pen and cursor are whatever the shell left.
void ForgetIfResumed() {
  if (g_terminal.resumed == 0) return;
  g_terminal.resumed = 0;
  g_terminal.attribute = -1;
  g_terminal.row = 0;
}

// The PC's colour numbers run blue, green, red in bits 0-2; ANSI's run red,
// green, blue.
int AnsiColor(int pcColor) {
  static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kAnsi[pcColor & 7];
}

// Selects the attribute: every SGR starts from 0, so nothing the terminal drew
// in before (bold, underline, reverse, its default colours) carries over.
void UseAttribute(std::uint8_t attribute) {
  ForgetIfResumed();
  if (g_terminal.attribute == attribute) return;
  g_terminal.attribute = attribute;
  int foreground = attribute & 0x0F;
  int background = (attribute >> 4) & 0x07;
  char sgr[32];
  (void)std::snprintf(sgr, sizeof sgr, "\x1b[0;%s%d;%dm", (attribute & 0x80) != 0 ? "5;" : "",
                      (foreground < 8 ? 30 : 90) + AnsiColor(foreground),
                      40 + AnsiColor(background));
  Append(sgr);
  g_terminal.coloured = true;
}

void MoveTo(int row, int column) {
  ForgetIfResumed();
  if (g_terminal.row == row && g_terminal.column == column) return;
  char cup[32];
  (void)std::snprintf(cup, sizeof cup, "\x1b[%d;%dH", row, column);
  Append(cup);
  g_terminal.row = row;
  g_terminal.column = column;
}

void Flush() {
  const char* data = g_terminal.pending.data();
  std::size_t size = g_terminal.pending.size();
  while (size != 0) {
    ssize_t put = posix::RetryOnInterrupt([&] { return write(g_terminal.fd, data, size); });
    if (put <= 0) break;  // the terminal is gone: the rest is discarded
    g_terminal.drawn = 1;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  g_terminal.pending.clear();
}

bool HaveTerminal() { return g_terminal.fd >= 0; }

}  // namespace

ScreenArea OpenScreen() {
  g_terminal.fd = -1;
  g_terminal.area = kUsualArea;
  g_terminal.modesChanged = 0;
  g_terminal.pending.clear();
  g_terminal.drawn = 0;
  g_terminal.resumed = 0;
  g_terminal.row = 0;
  g_terminal.column = 0;
  g_terminal.attribute = -1;
  g_terminal.coloured = false;
  // Without that room the screen stays closed, and the run's first check
  // reports the memory refused (host/memory.h).
  if (!memory::GuardNoting([] { g_terminal.pending.reserve(kMostPending); }))
    return g_terminal.area;
  g_tty.Reset(
      posix::RetryOnInterrupt([] { return open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC); }));
  g_terminal.fd = g_tty.Get();
  if (!HaveTerminal()) return g_terminal.area;
  winsize size;
  if (ioctl(g_terminal.fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0)
    g_terminal.area = {size.ws_col, size.ws_row};
  sigset_t before;
  HoldSignals(before);
  TakeModes();
  TakeSignals();
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return g_terminal.area;
}

void PutCell(int row, int column, std::uint8_t character, std::uint8_t attribute) {
  if (!HaveTerminal()) return;
  MoveTo(row, column);
  UseAttribute(attribute);
  AppendCp437Utf8(g_terminal.pending, character);
  // After the last column the terminal holds its cursor there until the next
  // character; from then on only an explicit position is trusted.
  if (++g_terminal.column > g_terminal.area.columns) g_terminal.row = 0;
}

void WriteAtCursor(const char* data, std::size_t size, std::uint8_t attribute) {
  if (!HaveTerminal()) return;
  UseAttribute(attribute);
  for (std::size_t i = 0; i < size; ++i) {
    auto byte = static_cast<std::uint8_t>(data[i]);
    if (byte == '\r' || byte == '\n' || byte == '\b' || byte == '\a') {
      g_terminal.pending += static_cast<char>(byte);
    } else {
      AppendCp437Utf8(g_terminal.pending, byte);
    }
  }
  g_terminal.row = 0;
}

void ClearArea(std::uint8_t attribute) {
  if (!HaveTerminal()) return;
  // Erasing fills with the selected background, as terminals do.
  UseAttribute(attribute);
  Append("\x1b[2J");
}

void ScrollAreaUp(std::uint8_t attribute) {
  if (!HaveTerminal()) return;
  // A line feed on the bottom row scrolls the whole screen; the new row is
  // then erased in the attribute.
  MoveTo(g_terminal.area.rows, 1);
  UseAttribute(attribute);
  Append("\n\x1b[2K");
  g_terminal.row = 0;
}

void PlaceCursor(int row, int column) {
  if (!HaveTerminal()) return;
  MoveTo(row, column);
}

void SoundBell() {
  if (!HaveTerminal()) return;
  Append("\a");
}

void ShowScreen() {
  if (!HaveTerminal()) return;
  Flush();
}

void DiscardTypeAhead() {
  if (!HaveTerminal() || !InForeground(g_terminal.fd)) return;
  tcflush(g_terminal.fd, TCIFLUSH);
}

void RestoreScreen() {
  if (!HaveTerminal()) return;
  Flush();
  // The shell's prompt must not inherit the last colours drawn.
  if (g_terminal.drawn != 0 && g_terminal.coloured) {
    Append("\x1b[0m");
    Flush();
    g_terminal.attribute = -1;
    g_terminal.coloured = false;
  }
  // A signal held back meanwhile takes its start-up effect once let through,
  // with the terminal already given back.
  sigset_t before;
  HoldSignals(before);
  GiveModesBack();
  PutSignalsBack();
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

void CloseScreen() {
  if (!HaveTerminal()) return;
  RestoreScreen();
  g_terminal.fd = -1;
  g_tty.Reset(-1);
}

}  // namespace host
