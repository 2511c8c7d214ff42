// Reading series numbers from argument texts.
#include "rumor/series_number.h"

namespace {

int DigitValue(char c, bool hexadecimal) {
  if (c >= '0' && c <= '9') return c - '0';
  if (hexadecimal && c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (hexadecimal && c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

NumberText ReadNumberText(std::string_view text) {
  constexpr NumberText kNotANumber{false, 0};
  std::size_t at = 0;
  while (at < text.size() && text[at] == ' ') ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  bool hexadecimal = at < text.size() && text[at] == '$';
  if (hexadecimal) ++at;
  if (at == text.size()) return kNotANumber;
  // The magnitude, bounded by what the form allows: 2^31 - 1 for a positive
  // decimal, 2^31 for a negative one, 2^32 - 1 for hexadecimal.
  const std::uint64_t limit = hexadecimal ? 0xFFFFFFFFu : (negative ? 0x80000000u : 0x7FFFFFFFu);
  const unsigned base = hexadecimal ? 16 : 10;
  std::uint64_t magnitude = 0;
  for (; at < text.size(); ++at) {
    int digit = DigitValue(text[at], hexadecimal);
    if (digit < 0) return kNotANumber;
    magnitude = magnitude * base + static_cast<unsigned>(digit);
    if (magnitude > limit) return kNotANumber;
  }
  std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
  if (negative) bits = 0u - bits;
  return {true, static_cast<std::int32_t>(bits)};
}

std::uint8_t ParseSeriesNumber(std::string_view text) {
  return static_cast<std::uint8_t>(static_cast<std::uint32_t>(ReadNumberText(text).value) & 0xFFu);
}

bool IsSeriesNumber(std::string_view text) {
  NumberText number = ReadNumberText(text);
  return number.isNumber && number.value >= 0 && number.value <= 255;
}
