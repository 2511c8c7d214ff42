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

#include <cstdio>
#include <string>

#include "host/cp437.h"
#include "host/host.h"
#include "host/posix/syscall.h"

namespace host {
namespace {

constexpr ScreenArea kUsualArea{80, 25};

// The terminal's echo of typed keys, which is off while the run has the
// screen (NOFLSH, set beside it, keeps a break from flushing drawn output).
constexpr tcflag_t kEchoModes = ECHO | ECHOCTL | ECHONL;

struct Terminal {
  int fd = -1;
  ScreenArea area = kUsualArea;
  bool modesChanged = false;
  termios startModes = {};
  std::string pending;  // drawn but not yet written
  bool drawn = false;   // whether anything reached the terminal
  // Where the terminal's cursor stands, as this side put it; row 0 when not
  // known (never placed yet, or held at the last column after a character).
  int row = 0;
  int column = 0;
  int attribute = -1;  // the attribute the terminal draws in; -1 when not set
};

Terminal g_terminal;

bool InForeground(int fd) { return tcgetpgrp(fd) == getpgrp(); }

// Turns echo off and keeps a break from flushing the output. Only from the
// foreground: a background job would be stopped for touching the modes, and
// the modes belong to the job that has the terminal.
void TakeModes() {
  termios modes;
  if (!InForeground(g_terminal.fd) || tcgetattr(g_terminal.fd, &modes) != 0) return;
  g_terminal.startModes = modes;
  modes.c_lflag &= ~kEchoModes;
  modes.c_lflag |= NOFLSH;
  if (posix::RetryOnInterrupt([&] { return tcsetattr(g_terminal.fd, TCSANOW, &modes); }) == 0)
    g_terminal.modesChanged = true;
}

// Puts back the modes the run changed, and only those. A run sent to the
// background in the meantime must not stop for it, so SIGTTOU is held off.
void GiveModesBack() {
  if (!g_terminal.modesChanged) return;
  g_terminal.modesChanged = false;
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

void Append(const char* text) { g_terminal.pending += text; }

// The PC's colour numbers run blue, green, red in bits 0-2; ANSI's run red,
// green, blue.
int AnsiColor(int pcColor) {
  static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kAnsi[pcColor & 7];
}

// Selects the attribute: every SGR starts from 0, so nothing the terminal drew
// in before (bold, underline, reverse, its default colours) carries over.
void UseAttribute(std::uint8_t attribute) {
  if (g_terminal.attribute == attribute) return;
  g_terminal.attribute = attribute;
  int foreground = attribute & 0x0F;
  int background = (attribute >> 4) & 0x07;
  char sgr[32];
  (void)std::snprintf(sgr, sizeof sgr, "\x1b[0;%s%d;%dm", (attribute & 0x80) != 0 ? "5;" : "",
                      (foreground < 8 ? 30 : 90) + AnsiColor(foreground),
                      40 + AnsiColor(background));
  Append(sgr);
}

void MoveTo(int row, int column) {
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
    g_terminal.drawn = true;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  g_terminal.pending.clear();
}

bool HaveTerminal() { return g_terminal.fd >= 0; }

}  // namespace

ScreenArea OpenScreen() {
  g_terminal = Terminal{};
  g_terminal.fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (!HaveTerminal()) return g_terminal.area;
  winsize size;
  if (ioctl(g_terminal.fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0)
    g_terminal.area = {size.ws_col, size.ws_row};
  TakeModes();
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

void CloseScreen() {
  if (!HaveTerminal()) return;
  Flush();
  // The shell's prompt must not inherit the last colours drawn.
  if (g_terminal.drawn) {
    Append("\x1b[0m");
    Flush();
  }
  GiveModesBack();
  close(g_terminal.fd);
  g_terminal.fd = -1;
}

}  // namespace host
