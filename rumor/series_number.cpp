// Reading series numbers from argument texts.
#include "rumor/series_number.h"

namespace {

int DigitValue(char c, bool hexadecimal) {
  if (c >= '0' && c <= '9') return c - '0';
  if (hexadecimal && c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (hexadecimal && c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A number as typed: its sign, its form and its magnitude. The magnitude stops
// growing once it is beyond every limit below, so any run of digits can be
// read without overflow.
struct TypedNumber {
  bool wellFormed;  // blanks, one sign, '$', at least one digit, nothing after
  bool negative;
  bool hexadecimal;
  std::uint64_t magnitude;
};

TypedNumber ReadTyped(std::string_view text) {
  constexpr TypedNumber kMalformed{false, false, false, 0};
  constexpr std::uint64_t kBeyondAll = 0x100000000u;
  std::size_t at = 0;
  while (at < text.size() && text[at] == ' ') ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  bool hexadecimal = at < text.size() && text[at] == '$';
  if (hexadecimal) ++at;
  if (at == text.size()) return kMalformed;
  const unsigned base = hexadecimal ? 16 : 10;
  std::uint64_t magnitude = 0;
  for (; at < text.size(); ++at) {
    int digit = DigitValue(text[at], hexadecimal);
    if (digit < 0) return kMalformed;
    magnitude = magnitude * base + static_cast<unsigned>(digit);
    if (magnitude > kBeyondAll) magnitude = kBeyondAll;
  }
  return {true, negative, hexadecimal, magnitude};
}

}  // namespace

NumberText ReadNumberText(std::string_view text) {
  constexpr NumberText kNotANumber{false, 0};
  TypedNumber typed = ReadTyped(text);
  if (!typed.wellFormed) return kNotANumber;
  // The magnitude, bounded by what the form allows: 2^31 - 1 for a positive
  // decimal, 2^31 for a negative one, 2^32 - 1 for hexadecimal.
  const std::uint64_t limit =
      typed.hexadecimal ? 0xFFFFFFFFu : (typed.negative ? 0x80000000u : 0x7FFFFFFFu);
  if (typed.magnitude > limit) return kNotANumber;
  std::uint32_t bits = static_cast<std::uint32_t>(typed.magnitude);
  if (typed.negative) bits = 0u - bits;
  return {true, static_cast<std::int32_t>(bits)};
}

std::uint8_t ParseSeriesNumber(std::string_view text) {
  return static_cast<std::uint8_t>(static_cast<std::uint32_t>(ReadNumberText(text).value) & 0xFFu);
}

bool IsSeriesNumber(std::string_view text) {
  // A holder keeps 255 bytes of a longer word, which is then no longer what
  // was typed.
  if (text.size() > 255) return false;
  TypedNumber typed = ReadTyped(text);
  // The value as typed, before any wrap to 32 bits: only -0 is negative and
  // in range.
  return typed.wellFormed && typed.magnitude <= 255 && (!typed.negative || typed.magnitude == 0);
}
