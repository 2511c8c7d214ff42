// The kalvex console on a real Windows console, read back cell by cell: every
// character, attribute and the cursor, on a screen that held something else
// before. The program shares the test's console; its standard output is a
// pipe, which must stay empty.
//
// Wine gives a program a console only when it is started from a terminal; the
// tests skip without one. A break during a run is not tested here: Windows has
// no way to hold one back until the program listens, and Wine ends a program
// that has no handler yet with exit code 0. A break after the run's last look
// is, through a driver of the host that waits there.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/windows/win32.h"
#include "tests/support/run_program.h"

namespace {

using testing_support::ProgramPath;
using testing_support::RunOptions;
using testing_support::RunProgram;
using testing_support::TempDir;

constexpr SHORT kColumns = 80;
constexpr SHORT kRows = 25;
constexpr WORD kBefore = 0x9E;  // yellow on bright blue: what the screen held

std::string Separator() {
  std::string text;
  for (int i = 0; i < 26; ++i) text += "qez";
  return text + "q";
}

struct Row {
  std::string text;
  WORD attribute;
};

// Rows 1 to 7 of the usage screen; every other cell is a blank in 07h.
const std::vector<Row> kUsage = {
    {"", 0x07},
    {Separator(), 0x08},
    {" telegard . Rum[ors] (file purger) v1x - ported by the text tools project", 0x0F},
    {"", 0x0F},
    {"   Invalid parameters :  kalvex <C:\\TGPATH> <from> <to>", 0x07},
    {"   example:  c:\\ kalvex c:\\telegard\\text 0 10", 0x03},
    {Separator(), 0x08},
};

// A screen buffer of 80 by 25, filled with something else and made the
// console's active one for the test; the one before is active again after.
class ConsoleScreen : public ::testing::Test {
 protected:
  void SetUp() override { Open({kColumns, kRows}, {0, 0, kColumns - 1, kRows - 1}); }

  void Open(COORD size, SMALL_RECT window) {
    size_ = size;
    previous_ = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (previous_ == INVALID_HANDLE_VALUE)
      GTEST_SKIP() << "no console (start the tests from a terminal)";
    screen_ =
        CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
    ASSERT_NE(screen_, INVALID_HANDLE_VALUE);
    SMALL_RECT small = {0, 0, 0, 0};
    SetConsoleWindowInfo(screen_, TRUE, &small);
    ASSERT_TRUE(SetConsoleScreenBufferSize(screen_, size));
    ASSERT_TRUE(SetConsoleWindowInfo(screen_, TRUE, &window));
    DWORD done = 0;
    FillConsoleOutputCharacterW(screen_, L'#', size.X * size.Y, {0, 0}, &done);
    FillConsoleOutputAttribute(screen_, kBefore, size.X * size.Y, {0, 0}, &done);
    // Inside the window, which would otherwise move to show the cursor.
    SetConsoleCursorPosition(screen_, {5, static_cast<SHORT>(window.Top + 2)});
    ASSERT_TRUE(SetConsoleActiveScreenBuffer(screen_));
  }

  void TearDown() override { Close(); }

  void Close() {
    if (previous_ == INVALID_HANDLE_VALUE) return;
    SetConsoleActiveScreenBuffer(previous_);
    if (screen_ != INVALID_HANDLE_VALUE) CloseHandle(screen_);
    CloseHandle(previous_);
    previous_ = INVALID_HANDLE_VALUE;
    screen_ = INVALID_HANDLE_VALUE;
  }

  // Every cell of the whole buffer that differs from the expectation, one per
  // line; rows and columns count from 1 at the buffer's top left.
  std::string Mismatches(wchar_t (*character)(int row, int column),
                         WORD (*attribute)(int row, int column)) {
    std::vector<CHAR_INFO> cells(static_cast<std::size_t>(size_.X) * size_.Y);
    SMALL_RECT area = {0, 0, static_cast<SHORT>(size_.X - 1), static_cast<SHORT>(size_.Y - 1)};
    if (!ReadConsoleOutputW(screen_, cells.data(), size_, {0, 0}, &area))
      return "cannot read the screen back";
    std::string out;
    for (int row = 1; row <= size_.Y; ++row) {
      for (int column = 1; column <= size_.X; ++column) {
        const CHAR_INFO& cell = cells[(row - 1) * size_.X + (column - 1)];
        wchar_t wantCharacter = character(row, column);
        WORD wantAttribute = attribute(row, column);
        if (cell.Char.UnicodeChar == wantCharacter && (cell.Attributes & 0xFF) == wantAttribute)
          continue;
        char line[96];
        (void)std::snprintf(
            line, sizeof line, "row %d column %d: U+%04X in %02X, expected U+%04X in %02X\n", row,
            column, cell.Char.UnicodeChar, cell.Attributes & 0xFF, wantCharacter, wantAttribute);
        out += line;
        if (out.size() > 2000) return out + "...";
      }
    }
    return out;
  }

  COORD Cursor() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    GetConsoleScreenBufferInfo(screen_, &info);
    return info.dwCursorPosition;
  }

  RunOptions OnTheConsole() {
    RunOptions options;
    options.noTerminal = false;
    return options;
  }

  COORD size_ = {kColumns, kRows};
  HANDLE previous_ = INVALID_HANDLE_VALUE;
  HANDLE screen_ = INVALID_HANDLE_VALUE;
};

TEST_F(ConsoleScreen, TheUsageScreenStandsOnAClearedScreenAndNothingReachesStandardOutput) {
  auto result = RunProgram(ProgramPath("kalvex"), {}, OnTheConsole());
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.errors, "");
  auto character = [](int row, int column) -> wchar_t {
    if (row > static_cast<int>(kUsage.size())) return L' ';
    const std::string& text = kUsage[row - 1].text;
    return column <= static_cast<int>(text.size()) ? static_cast<wchar_t>(text[column - 1]) : L' ';
  };
  auto attribute = [](int row, int column) -> WORD {
    if (row > static_cast<int>(kUsage.size())) return 0x07;
    const Row& r = kUsage[row - 1];
    return column <= static_cast<int>(r.text.size()) ? r.attribute : 0x07;
  };
  EXPECT_EQ(Mismatches(character, attribute), "");
  COORD cursor = Cursor();
  EXPECT_EQ(cursor.X, 0);
  EXPECT_EQ(cursor.Y, 7);  // column 1 of row 8
}

TEST_F(ConsoleScreen, APurgeRunLeavesTheScreenAsItWas) {
  TempDir dir;
  for (int n = 0; n <= 3; ++n) dir.Write("kalvex" + std::to_string(n) + ".msg", "");
  auto result = RunProgram(ProgramPath("kalvex"), {dir.path(), "1", "3"}, OnTheConsole());
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(Mismatches([](int, int) -> wchar_t { return L'#'; },
                       [](int, int) -> WORD { return kBefore; }),
            "");
  COORD cursor = Cursor();
  EXPECT_EQ(cursor.X, 5);
  EXPECT_EQ(cursor.Y, 2);
}

// The area is the buffer's window wherever it stands, and a line feed on its
// bottom row scrolls the window's rows only, the new row blank in the
// attribute of that moment. Five rows of a 30-row buffer, rows 21 to 25 (the
// rows above and below keep what they held): the
// seven rows of the usage screen and the cursor's row scroll three times.
TEST_F(ConsoleScreen, ASmallWindowScrollsWithinItselfAndTheRestOfTheBufferStays) {
  Close();
  Open({kColumns, 30}, {0, 20, kColumns - 1, 24});
  if (HasFatalFailure() || IsSkipped()) return;
  auto result = RunProgram(ProgramPath("kalvex"), {}, OnTheConsole());
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, "");
  // Window row 1: the empty row 4 (blank from the clear); 2: the usage text
  // on a row scrolled in while 07h was set; 3: the example on a row scrolled
  // in under 07h; 4: the separator on a row scrolled in under 03h; 5: the row
  // scrolled in under 08h by the separator's line end.
  static const Row kWindow[5] = {
      {"", 0x07}, {kUsage[4].text, 0x07}, {kUsage[5].text, 0x03}, {Separator(), 0x08}, {"", 0x08}};
  static const WORD kBlank[5] = {0x07, 0x07, 0x07, 0x03, 0x08};
  auto character = [](int row, int column) -> wchar_t {
    if (row <= 20 || row > 25) return L'#';
    const std::string& text = kWindow[row - 21].text;
    return column <= static_cast<int>(text.size()) ? static_cast<wchar_t>(text[column - 1]) : L' ';
  };
  auto attribute = [](int row, int column) -> WORD {
    if (row <= 20 || row > 25) return kBefore;
    const Row& r = kWindow[row - 21];
    return column <= static_cast<int>(r.text.size()) ? r.attribute : kBlank[row - 21];
  };
  EXPECT_EQ(Mismatches(character, attribute), "");
  COORD cursor = Cursor();
  EXPECT_EQ(cursor.X, 0);
  EXPECT_EQ(cursor.Y, 24);
}

// The test's own process shares the console and gets the break too.
BOOL WINAPI KeepTheTestGoing(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

// A break that comes after the run's last look, before the process ends, is
// not swallowed: it ends the process with the system's code for a break, as
// the start-up handling would, never with the run's 0.
TEST(LateBreak, EndsTheProcessWithTheSystemsCodeNotTheRuns) {
  HANDLE console = CreateFileA("CONOUT$", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE)
    GTEST_SKIP() << "no console (start the tests from a terminal)";
  CloseHandle(console);
  TempDir dir;
  const std::string ready = dir / "ready";
  bool past = false;
  bool sent = false;
  RunOptions options;
  options.noTerminal = false;  // the break comes through the shared console
  options.whileRunning = [&](int) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (!(past = dir.Exists("ready")) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (past) sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
  };
  SetConsoleCtrlHandler(KeepTheTestGoing, TRUE);
  auto result = RunProgram(ProgramPath("late_break_driver"), {ready}, options);
  SetConsoleCtrlHandler(KeepTheTestGoing, FALSE);
  ASSERT_TRUE(past) << "the driver never passed its last look";
  ASSERT_TRUE(sent) << "the console did not take the Ctrl-C";
  EXPECT_EQ(static_cast<DWORD>(result.exitCode), static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
}

}  // namespace
