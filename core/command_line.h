// The command line as words: a word is a run of bytes 21h to FFh; every byte
// 00h to 20h separates words. Quotes are ordinary bytes and nothing escapes.
//
// Options stand anywhere among the words. An option is a word of two or more
// bytes that begins with "-" and does not have the shape of a number (a sign,
// an optional "$", then digits: -0, -5, -$FF); "-" alone is no option either.
// The first "--" ends the options and is no argument itself. The arguments
// are the words that are left, in their order.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/short_string.h"

// Word k (counted from 1) of text; empty when text has fewer words.
std::string_view WordOf(std::string_view text, std::size_t k);

// Whether the word, standing before any "--", is an option.
bool IsOptionWord(std::string_view word);

// The options a program knows, one bit each.
enum Option : unsigned {
  kOptionHelp = 1u << 0,
  kOptionVersion = 1u << 1,
  kOptionDryRun = 1u << 2,
  kOptionVerbose = 1u << 3,
  kOptionDue = 1u << 4,
};

struct Options {
  unsigned given = 0;             // the known options on the command line
  std::string_view unknown = {};  // the first option word that names none of them
};

// The options of text among those in known: --help (and the host's own word
// for help), --version, --dry-run or -n, --verbose or -v, --due. Short ones
// may be run together (-nv).
Options OptionsOf(std::string_view text, unsigned known);
// The options of the program's command line.
Options CommandOptions(unsigned known);

// Argument k (counted from 1) of text: word k once the options are left out.
std::string_view ArgumentOf(std::string_view text, std::size_t k);

// Argument k of the program's command line, cut at 255 bytes; empty when missing.
String255 Argument(std::size_t k);
// Argument k as a whole, however long: the bytes lie in the host's copy of the
// command line, which lasts as long as the process. Empty when missing.
std::string_view ArgumentWord(std::size_t k);
