// Splitting the command tail into options and arguments.
#include "core/command_line.h"

#include "host/host.h"

namespace {

bool Separates(char byte) { return static_cast<unsigned char>(byte) <= 0x20; }

bool IsDecimal(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDecimal(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// A sign, an optional "$", then at least one digit (hexadecimal after "$"),
// whatever the value: such a word keeps its meaning as a number.
bool HasNumberShape(std::string_view word) {
  std::size_t at = 0;
  if (at < word.size() && (word[at] == '-' || word[at] == '+')) ++at;
  bool hex = at < word.size() && word[at] == '$';
  if (hex) ++at;
  if (at == word.size()) return false;
  for (; at < word.size(); ++at)
    if (hex ? !IsHex(word[at]) : !IsDecimal(word[at])) return false;
  return true;
}

bool IsHostHelpWord(std::string_view word) {
  const char* help = host::HostHelpWord();
  return help != nullptr && word == help;
}

// Calls visit(word, isOption) for each word of text, in order, leaving out
// the first "--"; visit answers false to stop.
template <typename Visit>
void ForEachWord(std::string_view text, Visit visit) {
  bool optionsEnded = false;
  std::size_t at = 0;
  for (;;) {
    while (at < text.size() && Separates(text[at])) ++at;
    if (at == text.size()) return;
    std::size_t start = at;
    while (at < text.size() && !Separates(text[at])) ++at;
    std::string_view word = text.substr(start, at - start);
    if (!optionsEnded && word == "--") {
      optionsEnded = true;
      continue;
    }
    bool option = !optionsEnded && (IsOptionWord(word) || IsHostHelpWord(word));
    if (!visit(word, option)) return;
  }
}

// The bit of a long option word, 0 for none.
unsigned LongOption(std::string_view word) {
  if (word == "--help") return kOptionHelp;
  if (word == "--version") return kOptionVersion;
  if (word == "--dry-run") return kOptionDryRun;
  if (word == "--verbose") return kOptionVerbose;
  if (word == "--due") return kOptionDue;
  return 0;
}

// The bits of a run of short options (-n, -v, -nv), 0 when one letter names none.
unsigned ShortOptions(std::string_view word) {
  if (word.size() < 2 || word[0] != '-' || word[1] == '-') return 0;
  unsigned bits = 0;
  for (char letter : word.substr(1)) {
    if (letter == 'n') {
      bits |= kOptionDryRun;
    } else if (letter == 'v') {
      bits |= kOptionVerbose;
    } else {
      return 0;
    }
  }
  return bits;
}

std::string_view Tail() {
  host::Text tail = host::CommandTail();
  return {tail.data, tail.size};
}

}  // namespace

std::string_view WordOf(std::string_view text, std::size_t k) {
  std::size_t at = 0;
  for (std::size_t word = 1;; ++word) {
    while (at < text.size() && Separates(text[at])) ++at;
    if (at == text.size()) return {};
    std::size_t start = at;
    while (at < text.size() && !Separates(text[at])) ++at;
    if (word == k) return text.substr(start, at - start);
  }
}

bool IsOptionWord(std::string_view word) {
  return word.size() >= 2 && word[0] == '-' && !HasNumberShape(word);
}

Options OptionsOf(std::string_view text, unsigned known) {
  Options options;
  ForEachWord(text, [&](std::string_view word, bool option) {
    if (!option) return true;
    unsigned bits = IsHostHelpWord(word) ? kOptionHelp : LongOption(word) | ShortOptions(word);
    if (bits == 0 || (bits & ~known) != 0) {
      options.unknown = word;
      return false;
    }
    options.given |= bits;
    return true;
  });
  return options;
}

Options CommandOptions(unsigned known) { return OptionsOf(Tail(), known); }

std::string_view ArgumentOf(std::string_view text, std::size_t k) {
  std::string_view found;
  std::size_t count = 0;
  ForEachWord(text, [&](std::string_view word, bool option) {
    if (option) return true;
    if (++count != k) return true;
    found = word;
    return false;
  });
  return found;
}

std::string_view ArgumentWord(std::size_t k) { return ArgumentOf(Tail(), k); }

String255 Argument(std::size_t k) { return String255(ArgumentWord(k)); }
