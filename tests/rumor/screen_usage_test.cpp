// kalvex on a real terminal: the usage screen, a purge run that draws
// nothing, and the break, each seen cell by cell through libvterm.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/rumor/screen_expect.h"
#include "tests/rumor/screen_terminal.h"
#include "tests/support/run_program.h"
#include "tests/support/terminal_modes.h"

namespace {

using testing_support::ClearedWith;
using testing_support::Count;
using testing_support::ExpectModesGivenBack;
using testing_support::Line;
using testing_support::PcCell;
using testing_support::RunOnTerminal;
using testing_support::ScreenMismatches;
using testing_support::TempDir;
using testing_support::TerminalResult;
using testing_support::TerminalRun;
using testing_support::TerminalScreen;
using testing_support::UsageScreenLines;
using Cell = TerminalScreen::Cell;

// The rows a complete usage run leaves. Tests wrap them in ClearedWith and compare through
// ScreenMismatches, which also accepts a function from row and column to the wanted cell, as
// BeforeWithBreakNotice returns.
const std::vector<Line>& kUsageScreen = UsageScreenLines();

// What the terminal showed before the program ran: coloured, blinking,
// reversed and underlined text on a blue background, text in column 80, and
// the cursor in the middle of the screen with a pen of leftover colours.
const std::string kBefore =
    "\x1b[0;1;33;44m\x1b[2J"
    "\x1b[1;1Huser@host:~/text$ ls -l"
    "\x1b[2;80HX\x1b[5;78H\x1b[5;7;35mwrapping into row 6"
    "\x1b[8;1H\x1b[4;32;41munderlined row 8"
    "\x1b[25;70H\x1b[0;97;45mbottom row"
    "\x1b[12;30H\x1b[0;1;35;46m";
// Row and column must match the last cursor move in kBefore, "\x1b[12;30H"; the colour sequence
// after it moves nothing. BeforeWithBreakNotice expects the "^" in this cell and the "C" in column
// 31.
constexpr int kBeforeRow = 12;
constexpr int kBeforeColumn = 30;

// Fills in only the program and its arguments, so the run keeps the 25 by 80 default that the
// tests' TerminalScreen(25, 80) has to agree with. Each test changes the returned copy before
// handing it to RunOnTerminal.
TerminalRun Kalvex(std::vector<std::string> args) {
  TerminalRun run;
  run.program = testing_support::ProgramPath("kalvex");
  run.args = std::move(args);
  return run;
}

// ---- The usage screen ----------------------------------------------------

struct UsageCase {
  // Becomes the last part of the gtest test name, so it must be unique in the list and hold only
  // letters, digits and underscores.
  const char* name;
  std::vector<std::string> args;
  bool stdoutToFile;
};

// Found by gtest through argument-dependent lookup; without it a failing case would be printed as
// the raw bytes of the struct.
void PrintTo(const UsageCase& c, std::ostream* out) { *out << c.name; }

class UsageScreen : public testing::TestWithParam<UsageCase> {};

TEST_P(UsageScreen, StandsOnAClearedScreenWhateverWasThere) {
  TempDir dir;
  TerminalRun run = Kalvex(GetParam().args);
  if (GetParam().stdoutToFile) run.stdoutPath = dir / "stdout";
  TerminalScreen screen(25, 80);
  // Fed before the run because RunOnTerminal adds the program's output to this same screen: a cell
  // the program fails to clear still shows its old content and counts as a mismatch.
  screen.Feed(kBefore);

  TerminalResult result = RunOnTerminal(run, screen);

  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(ScreenMismatches(screen, ClearedWith(kUsageScreen)), "");
  EXPECT_EQ(screen.CursorRow(), 8);
  EXPECT_EQ(screen.CursorColumn(), 1);
  // The shell's prompt does not inherit the dark gray of the last row.
  EXPECT_TRUE(screen.PenIsDefault());
  ExpectModesGivenBack(result.before, result.after);
  if (GetParam().stdoutToFile) {
    // The file must stay empty while the terminal shows the full screen, so the drawing may not
    // depend on where standard output goes.
    EXPECT_EQ(dir.Read("stdout"), "");
  }
}

// The "FromAboveTo" cases pass a first number above the second (5 and 3) and expect the same
// screen and exit code 0 as no arguments at all.
INSTANTIATE_TEST_SUITE_P(
    Kalvex, UsageScreen,
    testing::Values(UsageCase{"NoArguments", {}, false}, UsageCase{"OneArgument", {"text"}, false},
                    UsageCase{"FromAboveTo", {"text", "5", "3"}, false},
                    UsageCase{"StdoutToFile", {}, true},
                    UsageCase{"StdoutToFileFromAboveTo", {"text", "5", "3"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UsageScreenWithoutTerminal, IsDiscardedAndTheExitCodeStays) {
  struct Case {
    bool breakPending;
    int exitCode;
  };
  // With no terminal to draw on, the exit code is the one trace of the break: 255 when it was
  // pending, 0 otherwise, with both output streams empty either way.
  for (Case c : {Case{false, 0}, Case{true, 255}}) {
    SCOPED_TRACE(c.breakPending ? "break pending" : "no break");
    testing_support::RunOptions options;
    options.breakPending = c.breakPending;
    testing_support::RunResult result =
        testing_support::RunProgram(testing_support::ProgramPath("kalvex"), {}, options);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, "");
  }
}

// ---- A purge run draws nothing ----------------------------------------------

TEST(PurgeOnTerminal, LeavesTheScreenExactlyAsItWas) {
  TempDir dir;
  // Each file holds its own name, so the contents afterwards tell which file moved where. For 3 to
  // 5 the old kalvex3.msg is gone, kalvex3.msg holds "kalvex4.msg" and kalvex4.msg holds
  // "kalvex5.msg".
  for (const char* name : {"kalvex3.msg", "kalvex4.msg", "kalvex5.msg"}) dir.Write(name, name);
  TerminalScreen screen(25, 80);
  screen.Feed(kBefore);
  TerminalScreen::Snapshot before = screen.Take();

  TerminalResult result = RunOnTerminal(Kalvex({dir.path(), "3", "5"}), screen);

  EXPECT_EQ(result.exitCode, 0);
  // Stricter than the snapshot below, which would also accept output that repaints the same cells
  // or changes only the pen.
  EXPECT_EQ(result.bytes, "");
  EXPECT_TRUE(screen.Take() == before);
  EXPECT_EQ(dir.Contents(), (std::map<std::string, std::string>{{"kalvex3.msg", "kalvex4.msg"},
                                                                {"kalvex4.msg", "kalvex5.msg"}}));
  ExpectModesGivenBack(result.before, result.after);
}

// ---- The break -------------------------------------------------------------

// The clear, the empty first row, then the break notice where the cursor was.
const std::vector<Line> kBrokenUsage = {{2, 0x07, "^C"}};

TEST(BreakOnTerminal, StopsTheUsageScreenAfterItsFirstWrite) {
  TerminalRun run = Kalvex({});
  // A signal already pending arrives when the program first unblocks it, so the break falls at a
  // fixed point of the run and not at one that depends on timing.
  run.breakPending = true;
  TerminalScreen screen(25, 80);
  screen.Feed(kBefore);

  TerminalResult result = RunOnTerminal(run, screen);

  EXPECT_EQ(result.exitCode, 255);
  EXPECT_EQ(ScreenMismatches(screen, ClearedWith(kBrokenUsage)), "");
  EXPECT_EQ(screen.CursorRow(), 3);
  EXPECT_EQ(screen.CursorColumn(), 1);
  // Counted in the bytes as well, since a second "^C" drawn over or cleared away would not show on
  // the final screen.
  EXPECT_EQ(Count(result.bytes, "^C"), 1u);
  ExpectModesGivenBack(result.before, result.after);
}

// The screen as it was before, with "^C" at the cursor in 07h.
std::function<Cell(int, int)> BeforeWithBreakNotice(const TerminalScreen::Snapshot& before) {
  // Captures the snapshot by value, so the returned function does not depend on the caller's
  // object staying alive.
  return [before](int row, int column) {
    if (row == kBeforeRow && column == kBeforeColumn) return PcCell(U'^', 0x07);
    if (row == kBeforeRow && column == kBeforeColumn + 1) return PcCell(U'C', 0x07);
    // Cells are stored row by row while rows and columns count from 1: row 2, column 80 is index 1
    // * 80 + 79 = 159, the "X" of kBefore. The 80 must equal the width of the screen the snapshot
    // came from.
    return before.cells[static_cast<std::size_t>((row - 1) * 80 + column - 1)];
  };
}

TEST(BreakOnTerminal, LetsAPurgeRunFinishThenShowsTheNotice) {
  TempDir dir;
  for (const char* name : {"kalvex3.msg", "kalvex4.msg", "kalvex5.msg"}) dir.Write(name, name);
  TerminalRun run = Kalvex({dir.path(), "3", "5"});
  run.breakPending = true;
  TerminalScreen screen(25, 80);
  screen.Feed(kBefore);
  TerminalScreen::Snapshot before = screen.Take();

  TerminalResult result = RunOnTerminal(run, screen);

  EXPECT_EQ(result.exitCode, 255);
  // The same renames as in the run without a break: the pending signal changes the exit code and
  // adds the notice but does not cut the purge short.
  EXPECT_EQ(dir.Contents(), (std::map<std::string, std::string>{{"kalvex3.msg", "kalvex4.msg"},
                                                                {"kalvex4.msg", "kalvex5.msg"}}));
  EXPECT_EQ(ScreenMismatches(screen, BeforeWithBreakNotice(before)), "");
  EXPECT_EQ(screen.CursorRow(), kBeforeRow + 1);
  EXPECT_EQ(screen.CursorColumn(), 1);
  // kBefore leaves a bold magenta on cyan pen, so this holds only if the run itself resets the
  // colours.
  EXPECT_TRUE(screen.PenIsDefault());
  ExpectModesGivenBack(result.before, result.after);
}

TEST(BreakOnTerminal, TakesThePlaceOfTheFailureReport) {
  TempDir dir;
  dir.Write("kalvex4.msg", "four");
  TerminalRun run = Kalvex({dir.path(), "3", "4"});  // kalvex3.msg is missing
  run.breakPending = true;
  // Keeps standard output apart from the terminal, so the checks below can rule out a failure
  // report in both places.
  run.stdoutPath = dir / "stdout";
  TerminalScreen screen(25, 80);
  screen.Feed(kBefore);
  TerminalScreen::Snapshot before = screen.Take();

  TerminalResult result = RunOnTerminal(run, screen);

  EXPECT_EQ(result.exitCode, 255);
  EXPECT_EQ(dir.Read("stdout"), "");
  EXPECT_EQ(ScreenMismatches(screen, BeforeWithBreakNotice(before)), "");
  EXPECT_EQ(result.bytes.find("Runtime error"), std::string::npos);
  EXPECT_TRUE(dir.Exists("kalvex4.msg"));
  ExpectModesGivenBack(result.before, result.after);
}

TEST(BreakOnTerminal, IgnoredAtStartStaysIgnored) {
  TerminalRun run = Kalvex({});
  // Both flags are set: a SIGINT is raised at the start, yet the run must draw the full usage
  // screen and exit with 0 as if none had come.
  run.breakIgnored = true;
  run.breakPending = true;
  TerminalScreen screen(25, 80);

  TerminalResult result = RunOnTerminal(run, screen);

  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(ScreenMismatches(screen, ClearedWith(kUsageScreen)), "");
  EXPECT_EQ(Count(result.bytes, "^C"), 0u);
}

// ---- Keys typed while the program draws -----------------------------------

TEST(KeysOnTerminal, DoNotEchoOverTheDrawing) {
  TerminalRun run = Kalvex({});
  run.keysWhileRunning = "abc";
  TerminalScreen screen(25, 80);

  TerminalResult result = RunOnTerminal(run, screen);

  // Guards the check for "abc" below: the keys are typed only after the echo is seen off, so
  // without this their absence could just mean they were never typed.
  EXPECT_TRUE(result.echoSeenOff);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.bytes.find("abc"), std::string::npos);
  EXPECT_EQ(ScreenMismatches(screen, ClearedWith(kUsageScreen)), "");
  ExpectModesGivenBack(result.before, result.after);
}

// Ctrl-C typed on the terminal while the clear is held back: one "^C" (the
// terminal echoes none of its own), nothing drawn is thrown away, and the keys
// typed ahead are.
TEST(KeysOnTerminal, CtrlCShowsOneNoticeAndKeepsTheDrawing) {
  TerminalRun run = Kalvex({});
  // The hex escape takes in every hex digit after it, so a key such as "a" added behind \x03 would
  // change the byte; start a new string literal for it.
  run.keysWhileRunning = "abc\x03";
  TerminalScreen screen(25, 80);
  screen.Feed(kBefore);

  TerminalResult result = RunOnTerminal(run, screen);

  EXPECT_TRUE(result.echoSeenOff);
  EXPECT_EQ(result.exitCode, 255);
  EXPECT_EQ(Count(result.bytes, "^C"), 1u);
  EXPECT_EQ(result.bytes.find("abc"), std::string::npos);
  // A terminal driver normally discards both queues on the interrupt character unless NOFLSH is
  // set. Here only the input may go, since lost output would take the held-back clear with it.
  EXPECT_FALSE(result.outputFlushed);
  EXPECT_TRUE(result.inputFlushed);
  EXPECT_EQ(ScreenMismatches(screen, ClearedWith(kBrokenUsage)), "");
  EXPECT_EQ(screen.CursorRow(), 3);
  ExpectModesGivenBack(result.before, result.after);
}

}  // namespace
