// Code page 437, the PC's character set: the glyph its character ROM shows for
// each byte, as a Unicode code point. The one table of both hosts' screens.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

// Every byte has a glyph, the control codes included; 00h shows as a blank.
// All of them lie in the Basic Multilingual Plane.
extern const char16_t kCp437Glyphs[256];

// The glyph the PC shows for the byte, as UTF-8 into out; answers how many
// bytes (one to three). Into a fixed buffer: drawing takes nothing from the heap.
std::size_t Cp437Utf8(std::uint8_t code, char (&out)[3]);

}  // namespace host
