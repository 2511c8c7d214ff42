// The console's attribute arithmetic, and its output rules as a real terminal
// shows them: the console driver writes through the console and the POSIX
// screen onto a pseudo-terminal, and libvterm shows the result.
#include "rumor/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/rumor/screen_expect.h"
#include "tests/rumor/screen_terminal.h"
#include "tests/support/run_program.h"

namespace {

using testing_support::PcCell;
using testing_support::RunOnTerminal;
using testing_support::ScreenMismatches;
using testing_support::TerminalResult;
using testing_support::TerminalRun;
using testing_support::TerminalScreen;
using Cell = TerminalScreen::Cell;

// ---- SetTextColor and SetTextBackground ------------------------------------

struct AttributeCase {
  std::uint8_t background;  // set first, from 07h
  std::uint8_t color;       // then the colour
  std::uint8_t expected;
};

TEST(TextAttribute, ColorAndBackgroundKeepTheOtherBits) {
  const AttributeCase cases[] = {
      {0, 7, 0x07},   {0, 15, 0x0F},  {0, 20, 0x84},  // 20: foreground 4, blink
      {0, 128, 0x80}, {0, 255, 0x8F}, {9, 3, 0x13},   // background 9 is 1
      {5, 20, 0xD4},  {7, 16, 0xF0},  {255, 14, 0x7E},
  };
  for (const AttributeCase& c : cases) {
    SCOPED_TRACE("background " + std::to_string(c.background) + ", color " +
                 std::to_string(c.color));
    SetTextColor(7);
    SetTextBackground(0);
    SetTextBackground(c.background);
    SetTextColor(c.color);
    EXPECT_EQ(TextAttribute(), c.expected);
  }
}

TEST(TextAttribute, BackgroundKeepsForegroundAndBlink) {
  SetTextBackground(0);
  SetTextColor(20);  // 84h
  SetTextBackground(9);
  EXPECT_EQ(TextAttribute(), 0x94);
  SetTextBackground(6);
  EXPECT_EQ(TextAttribute(), 0xE4);
  SetTextColor(4);  // the colour clears the blink, keeps the background
  EXPECT_EQ(TextAttribute(), 0x64);
}

// ---- On a terminal -----------------------------------------------------------

std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0F];
  }
  return hex;
}

std::string Write(const std::string& bytes) { return "write=" + Hex(bytes); }

TerminalResult Drive(TerminalScreen& screen, std::vector<std::string> steps, int rows,
                     int columns) {
  TerminalRun run;
  run.program = testing_support::ProgramPath("console_driver");
  run.args = std::move(steps);
  run.rows = rows;
  run.columns = columns;
  TerminalResult result = RunOnTerminal(run, screen);
  EXPECT_EQ(result.exitCode, 0);
  return result;
}

// A screen of blanks in the attribute with these rows of text on it, each
// from column 1, all in the attribute.
std::function<Cell(int, int)> Rows(const std::vector<std::string>& rows, std::uint8_t attribute) {
  return [rows, attribute](int row, int column) {
    if (row <= static_cast<int>(rows.size()) &&
        column <= static_cast<int>(rows[static_cast<std::size_t>(row - 1)].size()))
      return PcCell(
          static_cast<unsigned char>(
              rows[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)]),
          attribute);
    return PcCell(U' ', attribute);
  };
}

TEST(ConsoleOnTerminal, ShowsEveryAttributeInExplicitColours) {
  // One cell per case: foreground, background and blink as the terminal has them.
  struct Case {
    std::uint8_t color;
    std::uint8_t background;
    int foreground;  // ANSI palette index
    int backgroundIndex;
    bool blink;
  };
  const Case cases[] = {
      {0, 7, 0, 7, false},   {1, 0, 4, 0, false},   {2, 0, 2, 0, false},   {3, 0, 6, 0, false},
      {4, 0, 1, 0, false},   {5, 0, 5, 0, false},   {6, 0, 3, 0, false},   {7, 0, 7, 0, false},
      {8, 0, 8, 0, false},   {9, 0, 12, 0, false},  {11, 0, 14, 0, false}, {12, 0, 9, 0, false},
      {14, 0, 11, 0, false}, {15, 1, 15, 4, false}, {7, 3, 7, 6, false},   {7, 4, 7, 1, false},
      {7, 6, 7, 3, false},   {20, 9, 1, 4, true},   {128, 0, 0, 0, true},  {31, 5, 15, 5, true},
  };
  std::vector<std::string> steps = {"clear"};
  for (const Case& c : cases) {
    steps.push_back("color=" + std::to_string(c.color));
    steps.push_back("back=" + std::to_string(c.background));
    steps.push_back(Write("X"));
  }
  TerminalScreen screen(4, 40);
  Drive(screen, steps, 4, 40);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    Cell cell = screen.At(1, static_cast<int>(i) + 1);
    EXPECT_EQ(cell.character, U'X');
    EXPECT_EQ(cell.foreground, cases[i].foreground);
    EXPECT_EQ(cell.background, cases[i].backgroundIndex);
    EXPECT_EQ(cell.blink, cases[i].blink);
  }
}

TEST(ConsoleOnTerminal, ClearFillsTheAreaInTheAttribute) {
  TerminalScreen screen(4, 10);
  screen.Feed("\x1b[1;31;42mold text all over\x1b[3;5H");
  Drive(screen, {"back=1", "color=14", "clear"}, 4, 10);
  EXPECT_EQ(ScreenMismatches(screen, Rows({}, 0x1E)), "");
  EXPECT_EQ(screen.CursorRow(), 1);
  EXPECT_EQ(screen.CursorColumn(), 1);
}

// The output rules on a terminal of 10 columns and 4 rows, written in 07h
// after a clear: what each text leaves on the screen, and where the cursor is.
struct RuleCase {
  const char* name;
  std::string text;
  std::vector<std::string> rows;
  int cursorRow;
  int cursorColumn;
};

void PrintTo(const RuleCase& c, std::ostream* out) { *out << c.name; }

class OutputRule : public testing::TestWithParam<RuleCase> {};

TEST_P(OutputRule, OnTheScreen) {
  const RuleCase& c = GetParam();
  TerminalScreen screen(4, 10);
  Drive(screen, {"clear", Write(c.text)}, 4, 10);
  EXPECT_EQ(ScreenMismatches(screen, Rows(c.rows, 0x07)), "");
  EXPECT_EQ(screen.CursorRow(), c.cursorRow);
  EXPECT_EQ(screen.CursorColumn(), c.cursorColumn);
}

INSTANTIATE_TEST_SUITE_P(
    Console, OutputRule,
    testing::Values(
        // The last column moves the cursor on at once, unlike a terminal's
        // deferred wrap: the line end after a full row leaves an empty row.
        RuleCase{"FullRowWrapsAtOnce", "0123456789", {"0123456789"}, 2, 1},
        RuleCase{"LineEndAfterFullRow", "0123456789\r\nX", {"0123456789", "", "X"}, 3, 2},
        RuleCase{"LongTextWraps", "0123456789abc", {"0123456789", "abc"}, 2, 4},
        RuleCase{"CarriageReturn", "ABC\rX", {"XBC"}, 1, 2},
        RuleCase{"LineFeedKeepsColumn", "AB\nC", {"AB", "  C"}, 2, 4},
        RuleCase{"BackspaceErasesNothing", "ABC\b\b", {"ABC"}, 1, 2},
        RuleCase{"BackspaceStopsAtColumnOne", "\b\bA\b\bB", {"B"}, 1, 2},
        RuleCase{"LineFeedOnBottomRowScrolls", "A\r\nB\r\nC\r\nD\r\nE", {"B", "C", "D", "E"}, 4, 2},
        RuleCase{"LastCellWrapsAndScrolls",
                 "0123456789abcdefghijABCDEFGHIJklmnopqrst",
                 {"abcdefghij", "ABCDEFGHIJ", "klmnopqrst", ""},
                 4,
                 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConsoleOnTerminal, ScrolledInRowIsBlankInTheAttribute) {
  TerminalScreen screen(4, 10);
  Drive(screen, {"back=1", "clear", Write("A\r\nB\r\nC\r\nD"), "back=2", Write("\nE")}, 4, 10);
  std::string mismatches = ScreenMismatches(screen, [](int row, int column) {
    if (row == 4) return PcCell(column == 2 ? U'E' : U' ', 0x27);
    return PcCell(column == 1 ? U"BCD"[row - 1] : U' ', 0x17);
  });
  EXPECT_EQ(mismatches, "");
}

TEST(ConsoleOnTerminal, BellRingsWithoutMovingTheCursor) {
  TerminalScreen screen(4, 10);
  Drive(screen, {"clear", Write("A\aB")}, 4, 10);
  EXPECT_EQ(screen.Bells(), 1);
  EXPECT_EQ(ScreenMismatches(screen, Rows({"AB"}, 0x07)), "");
}

// Every byte but the four that act shows one glyph of code page 437 in one
// cell: no byte reaches the terminal as a control of its own.
TEST(ConsoleOnTerminal, EveryOtherByteShowsItsGlyphInOneCell) {
  std::string all;
  for (int code = 0; code < 256; ++code)
    if (code != 0x07 && code != 0x08 && code != 0x0A && code != 0x0D)
      all += static_cast<char>(code);
  TerminalScreen screen(25, 80);
  Drive(screen, {"clear", Write(all)}, 25, 80);
  ASSERT_EQ(all.size(), 252u);
  EXPECT_EQ(screen.CursorRow(), 4);
  EXPECT_EQ(screen.CursorColumn(), 13);
  for (std::size_t i = 0; i < all.size(); ++i) {
    auto code = static_cast<unsigned char>(all[i]);
    Cell cell = screen.At(static_cast<int>(i / 80) + 1, static_cast<int>(i % 80) + 1);
    SCOPED_TRACE("byte " + std::to_string(code));
    EXPECT_EQ(cell.foreground, 7);
    if (code == 0x00 || code == 0x20) {
      EXPECT_TRUE(cell.character == 0 || cell.character == U' ');
    } else if (code > 0x20 && code < 0x7F) {
      EXPECT_EQ(cell.character, static_cast<char32_t>(code));
    } else {
      EXPECT_GE(cell.character, 0xA0u);
    }
  }
  // A few glyphs by name.
  const std::pair<int, char32_t> glyphs[] = {
      {0x01, U'\u263A'}, {0x09, U'\u25CB'}, {0x0C, U'\u2640'}, {0x1B, U'\u2190'},
      {0x7F, U'\u2302'}, {0x80, U'\u00C7'}, {0x9B, U'\u00A2'}, {0xB3, U'\u2502'},
      {0xC9, U'\u2554'}, {0xDB, U'\u2588'}, {0xE1, U'\u00DF'}, {0xFF, U'\u00A0'},
  };
  for (auto [code, glyph] : glyphs) {
    std::size_t at = all.find(static_cast<char>(code));
    EXPECT_EQ(screen.At(static_cast<int>(at / 80) + 1, static_cast<int>(at % 80) + 1).character,
              glyph)
        << "byte " << code;
  }
}

// A terminal that reports no size is taken as 80 by 25.
TEST(ConsoleOnTerminal, AreaIs80By25WhenTheTerminalTellsNone) {
  TerminalScreen screen(25, 80);
  std::string text(80, 'x');
  text += std::string(24, '\n') + "Z";
  Drive(screen, {"clear", Write(text)}, 0, 0);
  // 80 characters end the first row; 23 line feeds reach row 25 and the 24th
  // scrolls the row of x out.
  EXPECT_EQ(ScreenMismatches(screen,
                             [](int row, int column) {
                               return PcCell(row == 25 && column == 1 ? U'Z' : U' ', 0x07);
                             }),
            "");
  EXPECT_EQ(screen.CursorRow(), 25);
  EXPECT_EQ(screen.CursorColumn(), 2);
}

}  // namespace
