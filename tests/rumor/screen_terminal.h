// Running a program on a pseudo-terminal and looking at what a real terminal
// engine (libvterm) makes of everything it wrote there.
#pragma once

#include <termios.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace testing_support {

// The terminal's screen: cells with their character, colours and blink, and
// the cursor. Rows and columns count from 1.
class TerminalScreen {
 public:
  TerminalScreen(int rows, int columns);
  ~TerminalScreen();
  TerminalScreen(const TerminalScreen&) = delete;
  TerminalScreen& operator=(const TerminalScreen&) = delete;

  // What reached the terminal, as it arrived.
  void Feed(std::string_view bytes);

  struct Cell {
    char32_t character = 0;  // 0 for a cell never written or erased
    int foreground = -1;     // the palette index; -1 the terminal's default
    int background = -1;
    bool blink = false;
    bool bold = false;
    bool reverse = false;
    bool underline = false;
    bool operator==(const Cell&) const = default;
  };
  Cell At(int row, int column) const;
  int CursorRow() const;
  int CursorColumn() const;
  // Whether the colours the terminal draws in now are its own defaults.
  bool PenIsDefault() const;
  int Bells() const { return bells_; }
  int Rows() const { return rows_; }
  int Columns() const { return columns_; }

  // Every cell and the cursor, for comparing a screen before and after.
  struct Snapshot {
    std::vector<Cell> cells;
    int cursorRow;
    int cursorColumn;
    bool operator==(const Snapshot&) const = default;
  };
  Snapshot Take() const;

 private:
  static int OnBell(void* user);
  VTerm* terminal_;
  VTermScreen* screen_;
  int rows_;
  int columns_;
  int bells_ = 0;
};

struct TerminalRun {
  std::string program;
  std::vector<std::string> args;
  // The size the terminal reports; 0 by 0 when it reports none.
  int rows = 25;
  int columns = 80;
  std::string workingDirectory;
  // Standard output goes to this file instead of the terminal.
  std::string stdoutPath;
  // SIGINT blocked and pending at the start, so it arrives when the program
  // first unblocks it; or ignored, as for a background job.
  bool breakPending = false;
  bool breakIgnored = false;
  // Other signals ignored at the start, as nohup leaves SIGHUP.
  std::vector<int> ignoredAtStart;
  // Keys typed while the program runs: the terminal's output is held (as by
  // Ctrl-S) from before the start, the keys are typed once the program has
  // turned the terminal's echo off, then the output goes on (Ctrl-Q).
  std::string keysWhileRunning;
  // Run as a shell runs a job: in a process group of its own in the
  // foreground, its parent in the session, so that a stop signal stops it
  // (a process group without such a parent is never stopped by SIGTSTP).
  bool asJob = false;
  // Called once the program has started, before its output is read (what it
  // writes meanwhile waits in the terminal): lets a test signal it, or watch
  // the terminal's modes, while it runs.
  std::function<void(int master, int child)> whileRunning;
};

struct TerminalResult {
  int exitCode = -1;  // -1 when the program did not exit normally
  int signal = 0;
  std::string bytes;         // everything that reached the terminal
  bool echoSeenOff = false;  // only looked for with keysWhileRunning
  // What the terminal driver reported throwing away while the program ran.
  bool inputFlushed = false;
  bool outputFlushed = false;
  termios before = {};  // the terminal's modes before the program started
  termios after = {};   // and after it ended
};

// Runs the program on a fresh pseudo-terminal, feeds everything it writes
// there into the screen, and waits for it to end.
TerminalResult RunOnTerminal(const TerminalRun& run, TerminalScreen& screen);

// How many times needle stands in haystack, overlaps counted (a test counts
// the ^C a run wrote in what reached the terminal).
inline std::size_t Count(const std::string& haystack, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1))
    ++count;
  return count;
}

}  // namespace testing_support
