// The PC character set (code page 437) as Unicode, for showing its glyphs on
// a terminal that speaks UTF-8.
#pragma once

#include <cstdint>
#include <string>

namespace host::posix {

// Appends the glyph the PC shows for the byte, as UTF-8 (one to three bytes).
// Every byte has one, the control codes included; 00h shows as a blank.
void AppendCp437Glyph(std::string& out, std::uint8_t code);

}  // namespace host::posix
