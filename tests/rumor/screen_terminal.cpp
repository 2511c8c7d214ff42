// A program on a pseudo-terminal, seen through libvterm.
#include "tests/rumor/screen_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "tests/rumor/screen_expect.h"
#include "tests/support/break_at_start.h"

namespace testing_support {

// libvterm keeps this object's address as the bell callback's user pointer, so the object must
// stay where it is while terminal_ lives. screen_ belongs to terminal_ and goes with it in
// vterm_free.
TerminalScreen::TerminalScreen(int rows, int columns)
    : terminal_(vterm_new(rows, columns)), rows_(rows), columns_(columns) {
  vterm_set_utf8(terminal_, 1);
  screen_ = vterm_obtain_screen(terminal_);
  // The bell alone, by name: newer libvterm releases add callbacks at the end.
  static const VTermScreenCallbacks kCallbacks = [] {
    // Zeroed first, so the callbacks not set here are null, which libvterm skips.
    VTermScreenCallbacks callbacks{};
    callbacks.bell = &TerminalScreen::OnBell;
    return callbacks;
  }();
  // libvterm stores the pointer, not a copy, so kCallbacks has to be static.
  vterm_screen_set_callbacks(screen_, &kCallbacks, this);
  vterm_screen_reset(screen_, 1);
}

TerminalScreen::~TerminalScreen() { vterm_free(terminal_); }

int TerminalScreen::OnBell(void* user) {
  ++static_cast<TerminalScreen*>(user)->bells_;
  return 1;
}

void TerminalScreen::Feed(std::string_view bytes) {
  vterm_input_write(terminal_, bytes.data(), bytes.size());
}

namespace {

// Answers the palette index, -1 for the terminal's default colour or -2 for RGB. The default is
// tested first because a default colour also carries a colour value of its own and would pass for
// that. PcCell yields 0 to 15, so a cell left in default colours does not pass for one painted
// 07h.
int PaletteIndex(const VTermColor& color, bool isForeground) {
  if (isForeground ? VTERM_COLOR_IS_DEFAULT_FG(&color) : VTERM_COLOR_IS_DEFAULT_BG(&color))
    return -1;
  if (!VTERM_COLOR_IS_INDEXED(&color)) return -2;  // a colour given as RGB
  return color.indexed.idx;
}

}  // namespace

TerminalScreen::Cell TerminalScreen::At(int row, int column) const {
  VTermScreenCell raw;
  // Rows and columns count from 1 here and from 0 in libvterm: At(1, 1) reads position {0, 0}.
  // Both must lie on the screen.
  vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &raw);
  Cell cell;
  // An erased cell has 0 here, not a space; ScreenMismatches evens that out.
  cell.character = raw.chars[0];
  cell.foreground = PaletteIndex(raw.fg, true);
  cell.background = PaletteIndex(raw.bg, false);
  cell.blink = raw.attrs.blink != 0;
  cell.bold = raw.attrs.bold != 0;
  cell.reverse = raw.attrs.reverse != 0;
  cell.underline = raw.attrs.underline != 0;
  return cell;
}

int TerminalScreen::CursorRow() const {
  VTermPos position;
  vterm_state_get_cursorpos(vterm_obtain_state(terminal_), &position);
  return position.row + 1;
}

int TerminalScreen::CursorColumn() const {
  VTermPos position;
  vterm_state_get_cursorpos(vterm_obtain_state(terminal_), &position);
  return position.col + 1;
}

// The pen is what the next character would be drawn with, whatever the cells already show. Only
// the colours and blink are looked at, not bold, reverse or underline.
bool TerminalScreen::PenIsDefault() const {
  VTermState* state = vterm_obtain_state(terminal_);
  VTermValue foreground;
  VTermValue background;
  VTermValue blink;
  vterm_state_get_penattr(state, VTERM_ATTR_FOREGROUND, &foreground);
  vterm_state_get_penattr(state, VTERM_ATTR_BACKGROUND, &background);
  vterm_state_get_penattr(state, VTERM_ATTR_BLINK, &blink);
  return VTERM_COLOR_IS_DEFAULT_FG(&foreground.color) &&
         VTERM_COLOR_IS_DEFAULT_BG(&background.color) && blink.boolean == 0;
}

TerminalScreen::Snapshot TerminalScreen::Take() const {
  Snapshot snapshot;
  // Cells go in row by row: (row, column) lands at (row - 1) * columns_ + column - 1, so with 80
  // columns (2, 1) is cell 80.
  for (int row = 1; row <= rows_; ++row)
    for (int column = 1; column <= columns_; ++column) snapshot.cells.push_back(At(row, column));
  snapshot.cursorRow = CursorRow();
  snapshot.cursorColumn = CursorColumn();
  return snapshot;
}

namespace {

// Bounds the silence before each read, not the whole run: a program that keeps writing may take
// longer.
constexpr int kWaitMilliseconds = 5000;

enum class Read { kMore, kEnd, kTimedOut };

// One read from the master in packet mode: data, or a status byte from the
// terminal driver. The end is EIO, once the program's side of the terminal is
// closed.
Read ReadPacket(int master, TerminalResult& result, TerminalScreen& screen, int& status) {
  pollfd ready = {master, POLLIN, 0};
  int got = poll(&ready, 1, kWaitMilliseconds);
  // An interrupted call counts as kMore, so the caller simply comes round again with a fresh wait.
  if (got < 0 && errno == EINTR) return Read::kMore;
  if (got == 0) return Read::kTimedOut;
  if (got < 0) return Read::kEnd;
  char buffer[4096];
  ssize_t size = read(master, buffer, sizeof buffer);
  if (size < 0 && errno == EINTR) return Read::kMore;
  if (size <= 0) return Read::kEnd;
  // In packet mode the first byte of each read is the driver's, not the program's: a read of 6
  // bytes starting with TIOCPKT_DATA holds 5 bytes of output.
  if (buffer[0] == TIOCPKT_DATA) {
    std::string_view data(buffer + 1, static_cast<std::size_t>(size - 1));
    result.bytes.append(data);
    screen.Feed(data);
  } else {
    // Flags add up over the calls, so a caller waiting for one still finds it after other packets.
    status |= static_cast<unsigned char>(buffer[0]);
    if ((buffer[0] & TIOCPKT_FLUSHREAD) != 0) result.inputFlushed = true;
    if ((buffer[0] & TIOCPKT_FLUSHWRITE) != 0) result.outputFlushed = true;
  }
  return Read::kMore;
}

// A write may take only part of the keys, so the rest is tried again. RunOnTerminal also uses this
// on the release pipe.
void Type(int master, std::string_view keys) {
  while (!keys.empty()) {
    ssize_t put = write(master, keys.data(), keys.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) throw std::runtime_error("cannot type on the terminal");
    keys.remove_prefix(static_cast<std::size_t>(put));
  }
}

// As a shell with job control starts a job: the program goes into a process
// group of its own, which gets the terminal, while this process stays in the
// session as its parent and passes its end on. Returns in the program's
// process.
void RunAsJob() {
  // The parent in the same session but another group keeps the job's group from being orphaned; in
  // an orphaned group the kernel would drop the default stop of SIGTSTP.
  pid_t job = fork();
  if (job < 0) _exit(126);
  if (job == 0) {
    // A job that cannot have the terminal would test nothing.
    if (setpgid(0, 0) != 0) _exit(126);
    // The new group is in the background until tcsetpgrp succeeds, and that call from the
    // background raises SIGTTOU, which would stop the job. The default comes back before execv,
    // since an ignored signal stays ignored across it.
    if (signal(SIGTTOU, SIG_IGN) == SIG_ERR) _exit(126);
    if (tcsetpgrp(STDIN_FILENO, getpgrp()) != 0) _exit(126);
    if (signal(SIGTTOU, SIG_DFL) == SIG_ERR) _exit(126);
    return;
  }
  int status = 0;
  // Without WUNTRACED a stopped job does not end the wait, so this process stays until the job is
  // really over.
  while (waitpid(job, &status, 0) < 0 && errno == EINTR) {
  }
  // Dying by the same signal lets RunOnTerminal see it in result.signal as if the program were its
  // direct child.
  if (WIFSIGNALED(status)) {
    (void)signal(WTERMSIG(status), SIG_DFL);  // the signal's own number: never refused
    // A blocked signal would stay pending and raise would return, ending in exit code 126 instead.
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_UNBLOCK, &all, nullptr);
    (void)raise(WTERMSIG(status));
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 126);
}

// Exit code 126 means the set-up failed, 127 that execv did. _exit keeps the forked copy from
// running the test process's exit handlers and flushing its buffers.
[[noreturn]] void StartChild(const TerminalRun& run, int release) {
  if (!run.stdoutPath.empty()) {
    int file = open(run.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (file < 0) _exit(126);
    if (dup2(file, STDOUT_FILENO) < 0) _exit(126);
    close(file);
  }
  if (!run.workingDirectory.empty() && chdir(run.workingDirectory.c_str()) != 0) _exit(126);
  SetBreakAtStart(run.breakPending, run.breakIgnored);
  for (int ignored : run.ignoredAtStart)
    if (signal(ignored, SIG_IGN) == SIG_ERR) _exit(126);
  // Held until the parent has the terminal ready.
  char go;
  // Should the parent end without releasing the child, the read meets the end of the pipe and
  // gives 0.
  if (read(release, &go, 1) != 1) _exit(126);
  close(release);
  if (run.asJob) RunAsJob();
  std::vector<std::string> words = {run.program};
  words.insert(words.end(), run.args.begin(), run.args.end());
  std::vector<char*> argv;
  // argv points into words, which must not change from here on.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

}  // namespace

TerminalResult RunOnTerminal(const TerminalRun& run, TerminalScreen& screen) {
  int release[2];
  if (pipe2(release, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  winsize size = {};
  size.ws_row = static_cast<unsigned short>(run.rows);
  size.ws_col = static_cast<unsigned short>(run.columns);
  int master = -1;
  pid_t child = forkpty(&master, nullptr, nullptr, &size);
  if (child < 0) throw std::runtime_error("forkpty failed");
  if (child == 0) {
    // With its own copy of the write end open, the child would never see the pipe end.
    close(release[1]);
    StartChild(run, release[0]);
  }
  close(release[0]);

  TerminalResult result;
  int one = 1;
  // Packet mode and the first look at the modes come before the release, so the program can
  // neither write nor change a mode ahead of them.
  ioctl(master, TIOCPKT, &one);
  tcgetattr(master, &result.before);
  int status = 0;
  const bool typing = !run.keysWhileRunning.empty();
  if (typing) {
    // Ctrl-S: the driver holds the output; it reports that once it has.
    Type(master, "\x13");
    while ((status & TIOCPKT_STOP) == 0 &&
           ReadPacket(master, result, screen, status) == Read::kMore) {
    }
  }
  Type(release[1], "x");
  close(release[1]);
  if (typing) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMilliseconds);
    termios modes;
    while (std::chrono::steady_clock::now() < deadline) {
      // Echo off shows that the program has taken over the terminal, its output still held. If
      // that never comes, the keys are typed all the same and echoSeenOff is not set.
      if (tcgetattr(master, &modes) == 0 && (modes.c_lflag & ECHO) == 0) {
        result.echoSeenOff = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Ctrl-Q lets the output go on.
    Type(master, run.keysWhileRunning);
    Type(master, "\x11");
  }
  // Nothing reads the master meanwhile; output waits in the driver until the callback returns.
  if (run.whileRunning) run.whileRunning(master, child);
  Read outcome;
  do {
    outcome = ReadPacket(master, result, screen, status);
  } while (outcome == Read::kMore);
  // A program that neither writes nor ends in time is stopped; the test sees
  // the signal instead of an exit code.
  if (outcome == Read::kTimedOut) kill(child, SIGKILL);
  int wait = 0;
  while (waitpid(child, &wait, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wait)) result.exitCode = WEXITSTATUS(wait);
  if (WIFSIGNALED(wait)) result.signal = WTERMSIG(wait);
  // Has to come before the master is closed; the modes can be read there even after the program's
  // side is gone.
  tcgetattr(master, &result.after);
  close(master);
  return result;
}

std::string Describe(const TerminalScreen::Cell& cell) {
  // The longest text, with both numbers at full width and all four attributes, is 69 characters.
  char text[96];
  (void)std::snprintf(text, sizeof text, "U+%04X fg %d bg %d%s%s%s%s",
                      static_cast<unsigned>(cell.character), cell.foreground, cell.background,
                      cell.blink ? " blink" : "", cell.bold ? " bold" : "",
                      cell.reverse ? " reverse" : "", cell.underline ? " underline" : "");
  return text;
}

std::string ScreenMismatches(const TerminalScreen& screen,
                             const std::function<TerminalScreen::Cell(int, int)>& expected) {
  std::string report;
  int shown = 0;
  for (int row = 1; row <= screen.Rows(); ++row) {
    for (int column = 1; column <= screen.Columns(); ++column) {
      TerminalScreen::Cell want = expected(row, column);
      TerminalScreen::Cell got = screen.At(row, column);
      // Only the character is evened out; a blank in the wrong colour still counts as a mismatch.
      if (want.character == U' ') want.character = 0;
      if (got.character == U' ') got.character = 0;
      if (got == want) continue;
      // Twelve cells are listed; the thirteenth adds the dots and ends the comparison.
      if (++shown > 12) {
        report += "...\n";
        return report;
      }
      report += "row " + std::to_string(row) + " column " + std::to_string(column) + ": " +
                Describe(got) + ", expected " + Describe(want) + "\n";
    }
  }
  return report;
}

}  // namespace testing_support
