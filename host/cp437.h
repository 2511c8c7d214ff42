// Code page 437, the PC's character set: the glyph its character ROM shows for
// each byte, as a Unicode code point. The one table of both hosts' screens.
#pragma once

#include <cstdint>
#include <string>

namespace host {

// Every byte has a glyph, the control codes included; 00h shows as a blank.
// All of them lie in the Basic Multilingual Plane.
extern const char16_t kCp437Glyphs[256];

// Appends the glyph the PC shows for the byte, as UTF-8 (one to three bytes).
void AppendCp437Utf8(std::string& out, std::uint8_t code);

}  // namespace host
