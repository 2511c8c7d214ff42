// What a PC attribute looks like on the terminal, and comparing a whole
// screen against the cells a test expects.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/rumor/screen_terminal.h"

namespace testing_support {

// The terminal's palette index for a PC colour: the PC counts blue, green,
// red in bits 0-2 and ANSI red, green, blue; bit 3 is the bright half.
inline int AnsiIndex(int pcColor) {
  static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kAnsi[pcColor & 7] | (pcColor & 8);
}

// A character drawn in a PC attribute.
inline TerminalScreen::Cell PcCell(char32_t character, std::uint8_t attribute) {
  TerminalScreen::Cell cell;
  cell.character = character;
  cell.foreground = AnsiIndex(attribute & 0x0F);
  cell.background = AnsiIndex((attribute >> 4) & 0x07);
  cell.blink = (attribute & 0x80) != 0;
  return cell;
}

// kalvex's usage screen: its rows, their attribute and their text.
struct Line {
  int row;
  std::uint8_t attribute;
  std::string text;
};

inline const std::string& UsageSeparator() {
  static const std::string kSeparator = [] {
    std::string text;
    for (int i = 0; i < 26; ++i) text += "qez";
    return text + "q";
  }();
  return kSeparator;
}

inline const std::vector<Line>& UsageScreenLines() {
  static const std::vector<Line> kUsageScreen = {
      {2, 0x08, UsageSeparator()},
      {3, 0x0F, " telegard . Rum[ors] (file purger) v1x - ported by the text tools project"},
      {5, 0x07, "   Invalid parameters :  kalvex <C:\\TGPATH> <from> <to>"},
      {6, 0x03, "   example:  c:\\ kalvex c:\\telegard\\text 0 10"},
      {7, 0x08, UsageSeparator()},
  };
  return kUsageScreen;
}

// A screen cleared to 07h with these lines on it, everything else blank.
inline std::function<TerminalScreen::Cell(int, int)> ClearedWith(const std::vector<Line>& lines) {
  return [lines](int row, int column) {
    for (const Line& line : lines) {
      if (line.row == row && column <= static_cast<int>(line.text.size()))
        return PcCell(static_cast<unsigned char>(line.text[column - 1]), line.attribute);
    }
    return PcCell(U' ', 0x07);
  };
}

// Every cell against the expectation (row and column from 1); answers a list
// of the cells that differ, empty when none does. A blank may show as an
// erased cell or as a space.
std::string ScreenMismatches(const TerminalScreen& screen,
                             const std::function<TerminalScreen::Cell(int, int)>& expected);

std::string Describe(const TerminalScreen::Cell& cell);

}  // namespace testing_support
