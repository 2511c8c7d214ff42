// The command line as words: a word is a run of bytes 21h to FFh; every byte
// 00h to 20h separates words. Quotes are ordinary bytes and nothing escapes.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/short_string.h"

// Word k (counted from 1) of text; empty when text has fewer words.
std::string_view WordOf(std::string_view text, std::size_t k);

// Argument k of the program's command line, cut at 255 bytes; empty when missing.
String255 Argument(std::size_t k);
// Argument k as a whole, however long: the bytes lie in the host's copy of the
// command line, which lasts as long as the process. Empty when missing.
std::string_view ArgumentWord(std::size_t k);
