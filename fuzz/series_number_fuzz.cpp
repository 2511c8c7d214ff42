// ParseSeriesNumber, ReadNumberText and IsSeriesNumber against a model of the
// number rules: blanks, one sign, '$' for hexadecimal, at least one digit and
// nothing after the digits; a decimal value within a 32-bit signed integer, a
// hexadecimal one within 32 bits; '-' negates in two's complement; the series
// number is the low 8 bits, 0 for a text that is not a number; a series
// member only when the value as typed lies in 0..255 and the text is at most
// 255 bytes long.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "rumor/series_number.h"

namespace {

struct Model {
  bool isNumber = false;
  std::uint32_t bits = 0;
  bool typedInRange = false;  // well formed, and its value as typed in 0..255
};

int Digit(char c, bool hexadecimal) {
  if (c >= '0' && c <= '9') return c - '0';
  if (hexadecimal && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (hexadecimal && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Model Read(std::string_view text) {
  std::size_t at = text.find_first_not_of(' ');
  if (at == std::string_view::npos) return {};
  bool negative = text[at] == '-';
  if (text[at] == '+' || text[at] == '-') ++at;
  bool hexadecimal = at < text.size() && text[at] == '$';
  if (hexadecimal) ++at;
  std::string_view digits = text.substr(at);
  if (digits.empty()) return {};
  for (char c : digits)
    if (Digit(c, hexadecimal) < 0) return {};
  // Leading zeros do not count; more significant digits than the widest
  // value has cannot fit.
  std::size_t first = digits.find_first_not_of('0');
  std::string_view significant = first == std::string_view::npos ? "" : digits.substr(first);
  if (significant.size() > (hexadecimal ? 8u : 10u)) return {};
  std::uint64_t magnitude = 0;
  for (char c : significant)
    magnitude = magnitude * (hexadecimal ? 16 : 10) + Digit(c, hexadecimal);
  bool typedInRange = text.size() <= 255 && magnitude <= 255 && (!negative || magnitude == 0);
  std::uint64_t limit = hexadecimal ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
  if (magnitude > limit) return {};
  std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
  return {true, negative ? 0u - bits : bits, typedInRange};
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Model model = Read(text);
  NumberText read = ReadNumberText(text);
  Check(read.isNumber == model.isNumber);
  Check(static_cast<std::uint32_t>(read.value) == (model.isNumber ? model.bits : 0u));
  Check(ParseSeriesNumber(text) == (model.isNumber ? (model.bits & 0xFFu) : 0u));
  Check(IsSeriesNumber(text) == model.typedInRange);
  return 0;
}
