// Reading a series number (0 to 255) from the text of an argument.
//
// The syntax: leading blanks, one optional sign, an optional '$' for
// hexadecimal, then at least one digit, and nothing after the digits. A decimal
// value must fit a 32-bit signed integer; a hexadecimal one 32 bits (bit 31
// set reads as negative). A '-' negates in 32-bit two's complement.
#pragma once

#include <cstdint>
#include <string_view>

struct NumberText {
  bool isNumber;       // false when the text breaks the syntax or does not fit
  std::int32_t value;  // 0 when it is not a number
};

NumberText ReadNumberText(std::string_view text);

// The low 8 bits of the value; 0 for a text that is not a number.
std::uint8_t ParseSeriesNumber(std::string_view text);

// Whether the text is a number whose value as typed lies in 0..255, before
// any reduction or 32-bit wrap (so -$FFFFFFFF is none): only such a text names
// a member of the series. A text longer than 255 bytes is none, whatever its
// digits.
bool IsSeriesNumber(std::string_view text);
