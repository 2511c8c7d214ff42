// Reading series numbers from argument texts: the syntax, the 32-bit limits,
// the reduction to 8 bits, and which texts name a series member as they stand.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "rumor/series_number.h"

namespace {

struct Case {
  std::string text;
  bool isNumber;
  std::int32_t value;   // what ReadNumberText gives
  std::uint8_t series;  // what ParseSeriesNumber gives
  bool inRange;         // what IsSeriesNumber gives
};

const Case kCases[] = {
    // Decimal, with sign and leading zeros.
    {"5", true, 5, 5, true},
    {"07", true, 7, 7, true},
    {"+5", true, 5, 5, true},
    {"-0", true, 0, 0, true},
    {"255", true, 255, 255, true},
    {"000000000000005", true, 5, 5, true},
    // Values outside 0..255 are reduced modulo 256 but name no member.
    {"256", true, 256, 0, false},
    {"300", true, 300, 44, false},
    {"-1", true, -1, 255, false},
    // Hexadecimal after '$', letters in either case.
    {"$FF", true, 255, 255, true},
    {"$5", true, 5, 5, true},
    {"+$a", true, 10, 10, true},
    {"$100", true, 256, 0, false},
    {"-$10", true, -16, 240, false},
    // The 32-bit limits: decimal as a signed integer, hexadecimal as 32 bits
    // with bit 31 read as negative; leading zeros are no significant digits.
    {"2147483647", true, 2147483647, 255, false},
    {"2147483648", false, 0, 0, false},
    {"-2147483648", true, INT32_MIN, 0, false},
    {"-2147483649", false, 0, 0, false},
    {"$FFFFFFFF", true, -1, 255, false},
    {"$80000000", true, INT32_MIN, 0, false},
    {"$100000000", false, 0, 0, false},
    {"$0000000FF", true, 255, 255, true},
    // The value as typed decides the range, not its 32-bit wrap.
    {"-$FFFFFFFF", true, 1, 1, false},
    {"-$FFFFFF01", true, 255, 255, false},
    {"-$0", true, 0, 0, true},
    {"-000", true, 0, 0, true},
    // Only blanks lead; nothing may follow the digits.
    {" 5", true, 5, 5, true},
    {"5 ", false, 0, 0, false},
    {"\t5", false, 0, 0, false},
    // Not a number: never the value of the leading digits.
    {"5x", false, 0, 0, false},
    {"12a", false, 0, 0, false},
    {"abc", false, 0, 0, false},
    {"$1G", false, 0, 0, false},
    {"", false, 0, 0, false},
    {"  ", false, 0, 0, false},
    {"+", false, 0, 0, false},
    {"-", false, 0, 0, false},
    {"$", false, 0, 0, false},
    {"+$", false, 0, 0, false},
    {"$-5", false, 0, 0, false},
    {"+-5", false, 0, 0, false},
    {"- 5", false, 0, 0, false},
    {"../x", false, 0, 0, false},
    {"a/b", false, 0, 0, false},
};

// A word longer than 255 bytes is no series number, whatever its digits; one
// of 255 bytes still is.
TEST(SeriesNumber, LongWords) {
  const std::string longest = std::string(254, '0') + "5";
  EXPECT_TRUE(IsSeriesNumber(longest));
  EXPECT_FALSE(IsSeriesNumber("0" + longest));
  EXPECT_FALSE(IsSeriesNumber(std::string(256, '0')));
  EXPECT_FALSE(IsSeriesNumber("$" + std::string(255, '0')));
  EXPECT_EQ(ParseSeriesNumber("0" + longest), 5);
}

TEST(SeriesNumber, Table) {
  for (const Case& c : kCases) {
    SCOPED_TRACE("text \"" + c.text + "\"");
    NumberText number = ReadNumberText(c.text);
    EXPECT_EQ(number.isNumber, c.isNumber);
    EXPECT_EQ(number.value, c.value);
    EXPECT_EQ(ParseSeriesNumber(c.text), c.series);
    EXPECT_EQ(IsSeriesNumber(c.text), c.inRange);
  }
}

}  // namespace
