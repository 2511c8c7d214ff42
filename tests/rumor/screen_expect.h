// What a PC attribute looks like on the terminal, and comparing a whole
// screen against the cells a test expects.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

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

// Every cell against the expectation (row and column from 1); answers a list
// of the cells that differ, empty when none does. A blank may show as an
// erased cell or as a space.
std::string ScreenMismatches(const TerminalScreen& screen,
                             const std::function<TerminalScreen::Cell(int, int)>& expected);

std::string Describe(const TerminalScreen::Cell& cell);

}  // namespace testing_support
