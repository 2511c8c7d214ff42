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

#include <cassert>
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
// The most rows or columns a terminal has (its size is two 16-bit numbers);
// the screen's column may stand one past the last.
constexpr int kMostCells = 65535;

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
constexpr std::size_t kLargestPiece = 32;
constexpr int kMostPieces = 256;

// The longest control sequences the screen sends: a position at the largest
// row and column, and a colour with blink and a bright foreground.
constexpr std::size_t kLongestPosition = sizeof "\x1b[65535;65536H" - 1;
constexpr std::size_t kLongestColour = sizeof "\x1b[0;5;97;47m" - 1;
constexpr std::size_t kLongestGlyph = 3;  // UTF-8 of a CP437 glyph
static_assert(kLongestPosition + kLongestColour <= kHeadroom,
              "the headroom holds a piece's position and colour, laid in before it");
static_assert(kLongestPosition + kLongestColour + kLongestGlyph <= kLargestPiece,
              "a piece is at most a position, a colour and a glyph");
static_assert(kLargestPiece <= kCapacity);

struct Piece {
  std::size_t at;  // where its bytes begin in the buffer
  int row;         // 0 when the cursor's place was not known
  int column;
  int attribute;  // -1 when not known
};

// Everything the screen keeps for a run, in one object. The fields the signal
// handlers below use are written by the run only while those signals are
// held back, or before the handlers are in place. Check() says what holds
// between two calls of the screen.
struct Screen {
  // The terminal's descriptor, and its number as the signal handlers read it
  // (-1 without a terminal).
  posix::Descriptor tty;
  volatile std::sig_atomic_t fd = -1;
  ScreenArea area = kUsualArea;

  // What the terminal lends the run for drawing, to be given back.
  struct Lent {
    bool taken = false;      // the modes and signals were taken for drawing
    bool givenBack = false;  // RestoreScreen ran: what is drawn later takes nothing
    volatile std::sig_atomic_t modesChanged = 0;
    termios startModes = {};
    // The signals the screen handles while it draws (below), how each was
    // handled at start, and whether the screen's own handler is in.
    sigset_t handled = {};
    struct sigaction startHandling[NSIG] = {};
    bool handlerIn[NSIG] = {};
  } lent;

  // The terminal's pen and cursor, as this side put them.
  struct Pen {
    volatile std::sig_atomic_t drawn = 0;  // whether anything reached the terminal
    bool coloured = false;                 // colours were selected since they were last reset
    // Row 0 when not known (never placed yet, or held at the last column
    // after a character).
    int row = 0;
    int column = 0;
    int attribute = -1;  // the attribute the terminal draws in; -1 when not set
  } pen;

  // How often the job went on after a stop (the shell drew in the meantime),
  // and how many of those the pen and the waiting bytes allow for.
  struct Resumes {
    volatile std::sig_atomic_t count = 0;
    std::sig_atomic_t known = 0;    // those the pen allows for
    std::sig_atomic_t written = 0;  // those the waiting bytes allow for
  } resumes;

  // Writes that reached the terminal, and the count of them when the terminal
  // last showed the break key itself (-1: not since the last look).
  volatile std::sig_atomic_t writes = 0;
  volatile std::sig_atomic_t breakKeyShownAt = -1;

  // The drawing that waits to be shown: its bytes from kHeadroom to end, cut
  // into pieces.
  char out[kHeadroom + kCapacity] = {};
  std::size_t end = kHeadroom;
  Piece pieces[kMostPieces] = {};
  int pieceCount = 0;

  void Check() const {
    assert(!(lent.taken && lent.givenBack));
    assert(pen.row >= 0 && pen.row <= kMostCells && pen.column >= 0 &&
           pen.column <= kMostCells + 1);
    assert(pen.attribute >= -1 && pen.attribute <= 0xFF);
    assert(pieceCount >= 0 && pieceCount <= kMostPieces);
    assert(end >= kHeadroom && end <= sizeof out);
    assert(pieceCount > 0 || end == kHeadroom);
    // The first piece begins after the headroom, the others in order after it.
    assert(pieceCount == 0 || pieces[0].at == kHeadroom);
    for (int i = 1; i < pieceCount; ++i) assert(pieces[i - 1].at <= pieces[i].at);
    assert(pieceCount == 0 || pieces[pieceCount - 1].at <= end);
  }
};

Screen g_screen;

// Runs step with the signals of held held back, then puts the signal mask
// back as it was: a signal that came meanwhile takes effect after the step.
template <typename Step>
void WithSignalsHeld(const sigset_t& held, Step step) {
  sigset_t before;
  sigprocmask(SIG_BLOCK, &held, &before);
  step();
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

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

bool InForeground(int fd) { return tcgetpgrp(fd) == getpgrp(); }

// Turns echo off and keeps a break from flushing the output. Only from the
// foreground: a background job would be stopped for touching the modes, and
// the modes belong to the job that has the terminal.
void TakeModes() {
  termios modes;
  if (g_screen.lent.modesChanged != 0 || !InForeground(g_screen.fd) ||
      tcgetattr(g_screen.fd, &modes) != 0)
    return;
  g_screen.lent.startModes = modes;
  modes.c_lflag &= ~kEchoModes;
  modes.c_lflag |= NOFLSH;
  if (posix::RetryOnInterrupt([&] { return tcsetattr(g_screen.fd, TCSANOW, &modes); }) == 0)
    g_screen.lent.modesChanged = 1;
}

// Puts back the modes the run changed, and only those. A run sent to the
// background in the meantime must not stop for it, so SIGTTOU is held off.
void GiveModesBack() {
  if (g_screen.lent.modesChanged == 0) return;
  g_screen.lent.modesChanged = 0;
  sigset_t ttou;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  WithSignalsHeld(ttou, [] {
    termios modes;
    if (tcgetattr(g_screen.fd, &modes) != 0) return;
    constexpr tcflag_t kChanged = kEchoModes | NOFLSH;
    modes.c_lflag = (modes.c_lflag & ~kChanged) | (g_screen.lent.startModes.c_lflag & kChanged);
    posix::RetryOnInterrupt([&] { return tcsetattr(g_screen.fd, TCSANOW, &modes); });
  });
}

// The handlers below, like TakeModes and GiveModesBack above that they use,
// make only calls that are safe in a signal handler.

// The colours back to the terminal's own, written at once.
void ResetColours() {
  static constexpr char kReset[] = "\x1b[0m";
  if (g_screen.pen.drawn == 0) return;
  (void)posix::WriteAll(g_screen.fd, kReset, sizeof kReset - 1);
}

// Lets the signal take the effect it had at start now (by default the
// process ends, or stops, by it).
void TakeStartEffect(int signal) {
  // Given back as it was taken: it cannot be refused.
  (void)sigaction(signal, &g_screen.lent.startHandling[signal], nullptr);
  (void)raise(signal);  // held back while its handler runs
  sigset_t let;
  sigemptyset(&let);
  sigaddset(&let, signal);
  sigprocmask(SIG_UNBLOCK, &let, nullptr);
}

void InstallHandler(int signal, void (*handler)(int)) {
  struct sigaction mine = {};
  mine.sa_handler = handler;
  mine.sa_mask = g_screen.lent.handled;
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
  g_screen.resumes.count = g_screen.resumes.count + 1;
  TakeModes();
  errno = error;
}

// The shell drew in the meantime, so the colours and the cursor are no longer
// known; echo goes off again when the job is in the foreground.
void OnContinue(int) {
  int error = errno;
  g_screen.resumes.count = g_screen.resumes.count + 1;
  TakeModes();
  errno = error;
}

// Takes over the handled signals, except those ignored at start (nohup's
// SIGHUP stays ignored).
void TakeSignals() {
  ForEachHandled([](int signal, void (*handler)(int)) {
    if (sigaction(signal, nullptr, &g_screen.lent.startHandling[signal]) != 0 ||
        g_screen.lent.startHandling[signal].sa_handler == SIG_IGN)
      return;
    InstallHandler(signal, handler);
    g_screen.lent.handlerIn[signal] = true;
  });
}

void PutSignalsBack() {
  ForEachHandled([](int signal, void (*)(int)) {
    if (!g_screen.lent.handlerIn[signal]) return;
    sigaction(signal, &g_screen.lent.startHandling[signal], nullptr);
    g_screen.lent.handlerIn[signal] = false;
  });
}

// The first drawing of the run is about to reach the terminal: echo goes off
// and the signals that end or stop the process give the terminal back first.
// Never again once the screen was given back.
void TakeTerminal() {
  if (g_screen.lent.taken || g_screen.lent.givenBack) return;
  g_screen.lent.taken = true;
  WithSignalsHeld(g_screen.lent.handled, [] {
    TakeModes();
    TakeSignals();
  });
}

// ---- Drawing -------------------------------------------------------------------

// After a stop the terminal's pen and cursor are whatever the shell left.
void ForgetIfResumed() {
  std::sig_atomic_t resumes = g_screen.resumes.count;
  if (resumes == g_screen.resumes.known) return;
  g_screen.resumes.known = resumes;
  g_screen.pen.attribute = -1;
  g_screen.pen.row = 0;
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
  assert(attribute >= 0 && attribute <= 0xFF && room > kLongestColour);
  int foreground = attribute & 0x0F;
  int background = (attribute >> 4) & 0x07;
  return std::snprintf(into, room, "\x1b[0;%s%d;%dm", (attribute & 0x80) != 0 ? "5;" : "",
                       (foreground < 8 ? 30 : 90) + AnsiColor(foreground),
                       40 + AnsiColor(background));
}

int FormatPosition(char* into, std::size_t room, int row, int column) {
  assert(row >= 1 && row <= kMostCells && column >= 1 && column <= kMostCells + 1);
  assert(room > kLongestPosition);
  return std::snprintf(into, room, "\x1b[%d;%dH", row, column);
}

void Flush();

// Begins a piece of the drawing, with the state the terminal has before it;
// what waits is shown first when the piece might not fit.
void StartPiece() {
  ForgetIfResumed();
  if (g_screen.pieceCount == kMostPieces || g_screen.end + kLargestPiece > kHeadroom + kCapacity)
    Flush();
  if (g_screen.pieceCount == 0) g_screen.resumes.written = g_screen.resumes.known;
  g_screen.pieces[g_screen.pieceCount++] = {g_screen.end, g_screen.pen.row, g_screen.pen.column,
                                            g_screen.pen.attribute};
  g_screen.Check();
}

// Within the piece just started, which has room for it.
void Append(const char* text, std::size_t size) {
  assert(g_screen.pieceCount > 0 &&
         g_screen.end + size <= g_screen.pieces[g_screen.pieceCount - 1].at + kLargestPiece);
  std::memcpy(g_screen.out + g_screen.end, text, size);
  g_screen.end += size;
}

void Append(const char* text) { Append(text, std::strlen(text)); }

// The glyph the PC shows for the byte, as UTF-8.
void AppendGlyph(std::uint8_t code) {
  char bytes[3];
  Append(bytes, Cp437Utf8(code, bytes));
}

void UseAttribute(std::uint8_t attribute) {
  ForgetIfResumed();
  if (g_screen.pen.attribute == attribute) return;
  g_screen.pen.attribute = attribute;
  char sgr[kLargestPiece];
  Append(sgr, static_cast<std::size_t>(FormatAttribute(sgr, sizeof sgr, attribute)));
  g_screen.pen.coloured = true;
}

void MoveTo(int row, int column) {
  ForgetIfResumed();
  if (g_screen.pen.row == row && g_screen.pen.column == column) return;
  char cup[kLargestPiece];
  Append(cup, static_cast<std::size_t>(FormatPosition(cup, sizeof cup, row, column)));
  g_screen.pen.row = row;
  g_screen.pen.column = column;
}

// After a stop, the rest goes on from the start of the piece it stands in,
// after that piece's position and colour; answers where the writing goes on.
// from is the piece the writing went on from last; it only moves forward, as
// the bytes before it may have been overwritten.
std::size_t GoOnAfterStop(std::size_t done, int& from) {
  while (from + 1 < g_screen.pieceCount && g_screen.pieces[from + 1].at <= done) ++from;
  const Piece& piece = g_screen.pieces[from];
  char state[kLongestPosition + kLongestColour + 1];
  int size = 0;
  if (piece.row > 0) size += FormatPosition(state, sizeof state, piece.row, piece.column);
  if (piece.attribute >= 0)
    size += FormatAttribute(state + size, sizeof state - static_cast<std::size_t>(size),
                            piece.attribute);
  // Every piece begins at least the headroom into the buffer (Screen::Check).
  assert(static_cast<std::size_t>(size) <= kHeadroom && piece.at >= kHeadroom);
  std::size_t start = piece.at - static_cast<std::size_t>(size);
  std::memcpy(g_screen.out + start, state, static_cast<std::size_t>(size));
  return start;
}

// The one write loop of the screen: what waits goes to the terminal.
void Flush() {
  if (g_screen.pieceCount == 0) return;
  TakeTerminal();
  std::size_t done = g_screen.pieces[0].at;
  int from = 0;
  while (done < g_screen.end) {
    ssize_t put = posix::RetryOnInterrupt([&] {
      // A stop before this attempt, also one that broke off the last.
      if (std::sig_atomic_t resumes = g_screen.resumes.count; resumes != g_screen.resumes.written) {
        g_screen.resumes.written = resumes;
        done = GoOnAfterStop(done, from);
      }
      // From the moment the write starts its bytes may reach the terminal: a
      // signal from then on finds the colours to reset.
      g_screen.pen.drawn = 1;
      return write(g_screen.fd, g_screen.out + done, g_screen.end - done);
    });
    if (put <= 0) break;  // the terminal is gone: the rest is discarded
    g_screen.writes = g_screen.writes + 1;
    done += static_cast<std::size_t>(put);
  }
  g_screen.end = kHeadroom;
  g_screen.pieceCount = 0;
  g_screen.Check();
}

bool HaveTerminal() { return g_screen.fd >= 0; }

bool EchoesControlKeys() {
  termios modes;
  return HaveTerminal() && tcgetattr(g_screen.fd, &modes) == 0 &&
         (modes.c_lflag & (ECHO | ECHOCTL)) == (ECHO | ECHOCTL);
}

}  // namespace

namespace posix {

void NoteBreakKey() {
  int error = errno;
  if (EchoesControlKeys()) g_screen.breakKeyShownAt = g_screen.writes;
  errno = error;
}

}  // namespace posix

ScreenArea OpenScreen() {
  g_screen.fd = -1;
  g_screen.area = kUsualArea;
  g_screen.lent.modesChanged = 0;
  g_screen.pen.drawn = 0;
  g_screen.pen.coloured = false;
  g_screen.lent.taken = false;
  g_screen.lent.givenBack = false;
  g_screen.resumes.known = g_screen.resumes.count;
  g_screen.breakKeyShownAt = -1;
  g_screen.pen.row = 0;
  g_screen.pen.column = 0;
  g_screen.pen.attribute = -1;
  g_screen.end = kHeadroom;
  g_screen.pieceCount = 0;
  sigemptyset(&g_screen.lent.handled);
  ForEachHandled([](int signal, void (*)(int)) { sigaddset(&g_screen.lent.handled, signal); });
  g_screen.tty.Reset(
      posix::RetryOnInterrupt([] { return open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC); }));
  g_screen.fd = g_screen.tty.Get();
  if (!HaveTerminal()) return g_screen.area;
  winsize size;
  if (ioctl(g_screen.fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0)
    g_screen.area = {size.ws_col, size.ws_row};
  return g_screen.area;
}

void PutCell(int row, int column, std::uint8_t character, std::uint8_t attribute) {
  if (!HaveTerminal()) return;
  StartPiece();
  MoveTo(row, column);
  UseAttribute(attribute);
  AppendGlyph(character);
  // After the last column the terminal holds its cursor there until the next
  // character; from then on only an explicit position is trusted.
  if (++g_screen.pen.column > g_screen.area.columns) g_screen.pen.row = 0;
}

void WriteAtCursor(const char* data, std::size_t size, std::uint8_t attribute) {
  if (!HaveTerminal()) return;
  g_screen.pen.row = 0;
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
  MoveTo(g_screen.area.rows, 1);
  UseAttribute(attribute);
  Append("\n");
  g_screen.pen.column = 1;
  StartPiece();
  Append("\x1b[2K");
  g_screen.pen.row = 0;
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
  if (!HaveTerminal() || !InForeground(g_screen.fd)) return;
  tcflush(g_screen.fd, TCIFLUSH);
}

bool BreakShownByTerminal() {
  std::sig_atomic_t shownAt = g_screen.breakKeyShownAt;
  g_screen.breakKeyShownAt = -1;
  // Drawing since then may have covered it.
  return shownAt >= 0 && shownAt == g_screen.writes;
}

void RestoreScreen() {
  if (!HaveTerminal()) return;
  Flush();
  // The shell's prompt must not inherit the last colours drawn.
  if (g_screen.pen.drawn != 0 && g_screen.pen.coloured) {
    StartPiece();
    Append("\x1b[0m");
    Flush();
    g_screen.pen.attribute = -1;
    g_screen.pen.coloured = false;
  }
  g_screen.lent.givenBack = true;
  if (!g_screen.lent.taken) return;
  g_screen.lent.taken = false;
  // A signal held back meanwhile takes its start-up effect once let through,
  // with the terminal already given back.
  WithSignalsHeld(g_screen.lent.handled, [] {
    GiveModesBack();
    PutSignalsBack();
  });
}

void CloseScreen() {
  if (!HaveTerminal()) return;
  RestoreScreen();
  g_screen.fd = -1;
  g_screen.tty.Reset(-1);
}

}  // namespace host
