// The text screen on POSIX: the controlling terminal, driven with ECMA-48
// control sequences.
//
// Drawing goes to /dev/tty, never to standard output or standard error, so
// redirecting the program's output captures nothing of the screen. Without a
// controlling terminal every call does nothing. Opening the screen writes and
// changes nothing: the terminal's modes and the signals are taken only when
// the first drawing is about to reach the terminal, so a run that draws
// nothing leaves the terminal exactly as it was, even when SIGKILL ends it.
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
#include <cstring>

#include "host/cp437.h"
#include "host/host.h"
#include "host/posix/handle.h"
#include "host/posix/syscall.h"
#include "host/posix/terminal.h"
#include "host/posix/write_all.h"

namespace host {
namespace {

constexpr ScreenArea kUsualArea{80, 25};

// The terminal's echo of typed keys, which is off while the run draws
// (NOFLSH, set beside it, keeps a break from flushing drawn output).
constexpr tcflag_t kEchoModes = ECHO | ECHOCTL | ECHONL;

// What is drawn waits in a fixed buffer until it is shown, cut into pieces:
// each piece is one step of the drawing (a cell, a piece of text, a clear),
// with the cursor and colours the terminal had before it as this side knew
// them. A stop in the middle of a write makes those unknown; the rest is then
// written from the start of its piece, after that piece's own position and
// colour, which are laid into the bytes already written just before it (the
// headroom before the first piece leaves room for them).
constexpr std::size_t kHeadroom = 32;
constexpr std::size_t kCapacity = 8192;
constexpr std::size_t kLargestPiece = 32;  // a position, a colour and a glyph
constexpr int kMostPieces = 256;

struct Piece {
  std::size_t at;  // where its bytes begin in the buffer
  int row;         // 0 when the cursor's place was not known
  int column;
  int attribute;  // -1 when not known
};

struct Terminal {
  // The fields the signal handlers below use are written by the run only
  // while those signals are held back, or before the handlers are in place.
  volatile std::sig_atomic_t fd = -1;
  ScreenArea area = kUsualArea;
  volatile std::sig_atomic_t modesChanged = 0;
  termios startModes = {};
  volatile std::sig_atomic_t drawn = 0;  // whether anything reached the terminal
  bool coloured = false;                 // colours were selected since they were last reset
  bool taken = false;                    // the modes and signals were taken for drawing
  bool givenBack = false;                // RestoreScreen ran: what is drawn later takes nothing
  // How often the job went on after a stop; the shell drew in the meantime.
  volatile std::sig_atomic_t resumes = 0;
  std::sig_atomic_t resumesKnown = 0;    // those the cursor and colours below allow for
  std::sig_atomic_t resumesWritten = 0;  // those the buffer's unwritten bytes allow for
  // Writes that reached the terminal, and the count of them when the terminal
  // last showed the break key itself (-1: not since the last look).
  volatile std::sig_atomic_t writes = 0;
  volatile std::sig_atomic_t breakKeyShownAt = -1;
  // Where the terminal's cursor stands, as this side put it; row 0 when not
  // known (never placed yet, or held at the last column after a character).
  int row = 0;
  int column = 0;
  int attribute = -1;  // the attribute the terminal draws in; -1 when not set
  char out[kHeadroom + kCapacity] = {};
  std::size_t end = kHeadroom;
  Piece pieces[kMostPieces] = {};
  int pieceCount = 0;
};

Terminal g_terminal;
// The terminal's descriptor itself; g_terminal.fd is the number the signal
// handlers read, set while this holds it.
posix::Descriptor g_tty;

// ---- Signals ---------------------------------------------------------------------
//
// While the run draws, every signal whose default action ends the process
// gives the terminal back before it takes effect, so echo is never left off:
// the process then ends by that signal (as its status shows). A stop gives the
// terminal back too, and going on in the foreground turns echo off again. A
// signal ignored at start stays ignored. Not among them: SIGINT, the break,
// which the process's own handling notes; SIGPIPE and SIGXFSZ, which the run
// ignores so that a write fails instead; SIGKILL and SIGSTOP, which cannot be
// caught (drawing is short, and nothing is taken before it).
constexpr int kEndingSignals[] = {
    SIGHUP,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,  SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};
sigset_t g_handled;  // those, the real-time signals, SIGTSTP and SIGCONT
struct sigaction g_startHandling[NSIG];
bool g_handlerIn[NSIG] = {};

void OnEndingSignal(int signal);
void OnStop(int signal);
void OnContinue(int signal);

// Calls visit(signal, handler) for every signal the screen handles.
template <typename Visit>
void ForEachHandled(Visit visit) {
  for (int signal : kEndingSignals) visit(signal, OnEndingSignal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) visit(signal, OnEndingSignal);
  visit(SIGTSTP, OnStop);
  visit(SIGCONT, OnContinue);
}

void HoldSignals(sigset_t& before) { sigprocmask(SIG_BLOCK, &g_handled, &before); }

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
  (void)posix::WriteAll(g_terminal.fd, kReset, sizeof kReset - 1);
}

// Lets the signal take the effect it had at start now (by default the
// process ends, or stops, by it).
void TakeStartEffect(int signal) {
  sigaction(signal, &g_startHandling[signal], nullptr);
  raise(signal);  // held back while its handler runs
  sigset_t let;
  sigemptyset(&let);
  sigaddset(&let, signal);
  sigprocmask(SIG_UNBLOCK, &let, nullptr);
}

void InstallHandler(int signal, void (*handler)(int)) {
  struct sigaction mine = {};
  mine.sa_handler = handler;
  mine.sa_mask = g_handled;
  sigaction(signal, &mine, nullptr);
}

void OnEndingSignal(int signal) {
  int error = errno;
  ResetColours();
  GiveModesBack();
  TakeStartEffect(signal);
  errno = error;
}

void OnStop(int signal) {
  int error = errno;
  ResetColours();
  GiveModesBack();
  TakeStartEffect(signal);
  // Going on again (fg, bg, or a stop the system discarded).
  InstallHandler(signal, OnStop);
  g_terminal.resumes = g_terminal.resumes + 1;
  TakeModes();
  errno = error;
}

// The shell drew in the meantime, so the colours and the cursor are no longer
// known; echo goes off again when the job is in the foreground.
void OnContinue(int) {
  int error = errno;
  g_terminal.resumes = g_terminal.resumes + 1;
  TakeModes();
  errno = error;
}

// Takes over the handled signals, except those ignored at start (nohup's
// SIGHUP stays ignored).
void TakeSignals() {
  ForEachHandled([](int signal, void (*handler)(int)) {
    if (sigaction(signal, nullptr, &g_startHandling[signal]) != 0 ||
        g_startHandling[signal].sa_handler == SIG_IGN)
      return;
    InstallHandler(signal, handler);
    g_handlerIn[signal] = true;
  });
}

void PutSignalsBack() {
  ForEachHandled([](int signal, void (*)(int)) {
    if (!g_handlerIn[signal]) return;
    sigaction(signal, &g_startHandling[signal], nullptr);
    g_handlerIn[signal] = false;
  });
}

// The first drawing of the run is about to reach the terminal: echo goes off
// and the signals that end or stop the process give the terminal back first.
// Never again once the screen was given back.
void TakeTerminal() {
  if (g_terminal.taken || g_terminal.givenBack) return;
  g_terminal.taken = true;
  sigset_t before;
  HoldSignals(before);
  TakeModes();
  TakeSignals();
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

// ---- Drawing -------------------------------------------------------------------

// After a stop the terminal's pen and cursor are whatever the shell left.
void ForgetIfResumed() {
  std::sig_atomic_t resumes = g_terminal.resumes;
  if (resumes == g_terminal.resumesKnown) return;
  g_terminal.resumesKnown = resumes;
  g_terminal.attribute = -1;
  g_terminal.row = 0;
}

// The PC's colour numbers run blue, green, red in bits 0-2; ANSI's run red,
// green, blue.
int AnsiColor(int pcColor) {
  static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kAnsi[pcColor & 7];
}

// The SGR that selects the attribute: it starts from 0, so nothing the
// terminal drew in before (bold, underline, reverse, its default colours)
// carries over. Answers its length.
int FormatAttribute(char* into, std::size_t room, int attribute) {
  int foreground = attribute & 0x0F;
  int background = (attribute >> 4) & 0x07;
  return std::snprintf(into, room, "\x1b[0;%s%d;%dm", (attribute & 0x80) != 0 ? "5;" : "",
                       (foreground < 8 ? 30 : 90) + AnsiColor(foreground),
                       40 + AnsiColor(background));
}

int FormatPosition(char* into, std::size_t room, int row, int column) {
  return std::snprintf(into, room, "\x1b[%d;%dH", row, column);
}

void Flush();

// Begins a piece of the drawing, with the state the terminal has before it;
// what waits is shown first when the piece might not fit.
void StartPiece() {
  ForgetIfResumed();
  if (g_terminal.pieceCount == kMostPieces ||
      g_terminal.end + kLargestPiece > kHeadroom + kCapacity)
    Flush();
  if (g_terminal.pieceCount == 0) g_terminal.resumesWritten = g_terminal.resumesKnown;
  g_terminal.pieces[g_terminal.pieceCount++] = {g_terminal.end, g_terminal.row, g_terminal.column,
                                                g_terminal.attribute};
}

// Within the piece just started, which has room for it.
void Append(const char* text, std::size_t size) {
  std::memcpy(g_terminal.out + g_terminal.end, text, size);
  g_terminal.end += size;
}

void Append(const char* text) { Append(text, std::strlen(text)); }

// The glyph the PC shows for the byte, as UTF-8.
void AppendGlyph(std::uint8_t code) {
  char bytes[3];
  Append(bytes, Cp437Utf8(code, bytes));
}

void UseAttribute(std::uint8_t attribute) {
  ForgetIfResumed();
  if (g_terminal.attribute == attribute) return;
  g_terminal.attribute = attribute;
  char sgr[kLargestPiece];
  Append(sgr, static_cast<std::size_t>(FormatAttribute(sgr, sizeof sgr, attribute)));
  g_terminal.coloured = true;
}

void MoveTo(int row, int column) {
  ForgetIfResumed();
  if (g_terminal.row == row && g_terminal.column == column) return;
  char cup[kLargestPiece];
  Append(cup, static_cast<std::size_t>(FormatPosition(cup, sizeof cup, row, column)));
  g_terminal.row = row;
  g_terminal.column = column;
}

// After a stop, the rest goes on from the start of the piece it stands in,
// after that piece's position and colour; answers where the writing goes on.
// from is the piece the writing went on from last; it only moves forward, as
// the bytes before it may have been overwritten.
std::size_t GoOnAfterStop(std::size_t done, int& from) {
  while (from + 1 < g_terminal.pieceCount && g_terminal.pieces[from + 1].at <= done) ++from;
  const Piece& piece = g_terminal.pieces[from];
  char state[kHeadroom];
  int size = 0;
  if (piece.row > 0) size += FormatPosition(state, sizeof state, piece.row, piece.column);
  if (piece.attribute >= 0)
    size += FormatAttribute(state + size, sizeof state - static_cast<std::size_t>(size),
                            piece.attribute);
  std::size_t start = piece.at - static_cast<std::size_t>(size);
  std::memcpy(g_terminal.out + start, state, static_cast<std::size_t>(size));
  return start;
}

// The one write loop of the screen: what waits goes to the terminal.
void Flush() {
  if (g_terminal.pieceCount == 0) return;
  TakeTerminal();
  std::size_t done = g_terminal.pieces[0].at;
  int from = 0;
  while (done < g_terminal.end) {
    ssize_t put = posix::RetryOnInterrupt([&] {
      // A stop before this attempt, also one that broke off the last.
      if (std::sig_atomic_t resumes = g_terminal.resumes; resumes != g_terminal.resumesWritten) {
        g_terminal.resumesWritten = resumes;
        done = GoOnAfterStop(done, from);
      }
      return write(g_terminal.fd, g_terminal.out + done, g_terminal.end - done);
    });
    if (put <= 0) break;  // the terminal is gone: the rest is discarded
    g_terminal.drawn = 1;
    g_terminal.writes = g_terminal.writes + 1;
    done += static_cast<std::size_t>(put);
  }
  g_terminal.end = kHeadroom;
  g_terminal.pieceCount = 0;
}

bool HaveTerminal() { return g_terminal.fd >= 0; }

bool EchoesControlKeys() {
  termios modes;
  return HaveTerminal() && tcgetattr(g_terminal.fd, &modes) == 0 &&
         (modes.c_lflag & (ECHO | ECHOCTL)) == (ECHO | ECHOCTL);
}

}  // namespace

namespace posix {

void NoteBreakKey() {
  int error = errno;
  if (EchoesControlKeys()) g_terminal.breakKeyShownAt = g_terminal.writes;
  errno = error;
}

}  // namespace posix

ScreenArea OpenScreen() {
  g_terminal.fd = -1;
  g_terminal.area = kUsualArea;
  g_terminal.modesChanged = 0;
  g_terminal.drawn = 0;
  g_terminal.coloured = false;
  g_terminal.taken = false;
  g_terminal.givenBack = false;
  g_terminal.resumesKnown = g_terminal.resumes;
  g_terminal.breakKeyShownAt = -1;
  g_terminal.row = 0;
  g_terminal.column = 0;
  g_terminal.attribute = -1;
  g_terminal.end = kHeadroom;
  g_terminal.pieceCount = 0;
  sigemptyset(&g_handled);
  ForEachHandled([](int signal, void (*)(int)) { sigaddset(&g_handled, signal); });
  g_tty.Reset(
      posix::RetryOnInterrupt([] { return open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC); }));
  g_terminal.fd = g_tty.Get();
  if (!HaveTerminal()) return g_terminal.area;
  winsize size;
  if (ioctl(g_terminal.fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0)
    g_terminal.area = {size.ws_col, size.ws_row};
  return g_terminal.area;
}

void PutCell(int row, int column, std::uint8_t character, std::uint8_t attribute) {
  if (!HaveTerminal()) return;
  StartPiece();
  MoveTo(row, column);
  UseAttribute(attribute);
  AppendGlyph(character);
  // After the last column the terminal holds its cursor there until the next
  // character; from then on only an explicit position is trusted.
  if (++g_terminal.column > g_terminal.area.columns) g_terminal.row = 0;
}

void WriteAtCursor(const char* data, std::size_t size, std::uint8_t attribute) {
  if (!HaveTerminal()) return;
  g_terminal.row = 0;
  // A piece per byte: after a stop the text goes on at the terminal's cursor
  // where it broke off, in its colour, none of it written twice.
  for (std::size_t i = 0; i < size; ++i) {
    StartPiece();
    UseAttribute(attribute);
    auto byte = static_cast<std::uint8_t>(data[i]);
    if (byte == '\r' || byte == '\n' || byte == '\b' || byte == '\a') {
      Append(&data[i], 1);
    } else {
      AppendGlyph(byte);
    }
  }
}

void ClearArea(std::uint8_t attribute) {
  if (!HaveTerminal()) return;
  // Erasing fills with the selected background, as terminals do.
  StartPiece();
  UseAttribute(attribute);
  Append("\x1b[2J");
}

void ScrollAreaUp(std::uint8_t attribute) {
  if (!HaveTerminal()) return;
  // A line feed on the bottom row scrolls the whole screen; the new row is
  // then erased in the attribute. Two pieces, so that going on after a stop
  // never scrolls twice.
  StartPiece();
  MoveTo(g_terminal.area.rows, 1);
  UseAttribute(attribute);
  Append("\n");
  g_terminal.column = 1;
  StartPiece();
  Append("\x1b[2K");
  g_terminal.row = 0;
}

void PlaceCursor(int row, int column) {
  if (!HaveTerminal()) return;
  StartPiece();
  MoveTo(row, column);
}

void SoundBell() {
  if (!HaveTerminal()) return;
  StartPiece();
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

bool BreakShownByTerminal() {
  std::sig_atomic_t shownAt = g_terminal.breakKeyShownAt;
  g_terminal.breakKeyShownAt = -1;
  // Drawing since then may have covered it.
  return shownAt >= 0 && shownAt == g_terminal.writes;
}

void RestoreScreen() {
  if (!HaveTerminal()) return;
  Flush();
  // The shell's prompt must not inherit the last colours drawn.
  if (g_terminal.drawn != 0 && g_terminal.coloured) {
    StartPiece();
    Append("\x1b[0m");
    Flush();
    g_terminal.attribute = -1;
    g_terminal.coloured = false;
  }
  g_terminal.givenBack = true;
  if (!g_terminal.taken) return;
  g_terminal.taken = false;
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
