// The PC character set (code page 437) as Unicode, for showing its glyphs on
// a terminal that speaks UTF-8.
#pragma once

#include <cstdint>
#include <string>

namespace host::posix {

// The Unicode code point of the glyph the PC shows for the byte. Every byte has
// one, the control codes included; 00h shows as a blank.
char16_t Cp437Glyph(std::uint8_t code);

// Appends the glyph of the byte as UTF-8 (one to three bytes).
void AppendCp437Glyph(std::string& out, std::uint8_t code);

}  // namespace host::posix
