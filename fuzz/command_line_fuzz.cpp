// The argument splitter against a model of the word rule: a word is a
// maximal run of bytes 21h to FFh, every byte 00h to 20h separates, quotes
// are ordinary; the arguments are the words without the options (a word of
// two or more bytes beginning with "-" that is not a sign, an optional "$"
// and digits) and the first "--", which ends them; argument k is empty when
// there are fewer, and keeps at most 255 bytes.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/command_line.h"
#include "fuzz/fuzz_host.h"

namespace {

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (static_cast<unsigned char>(c) > 0x20) {
      word += c;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

bool ModelNumberShape(const std::string& word) {
  std::size_t at = word[0] == '-' || word[0] == '+' ? 1 : 0;
  bool hex = at < word.size() && word[at] == '$';
  if (hex) ++at;
  if (at == word.size()) return false;
  for (; at < word.size(); ++at)
    if (!(hex ? std::isxdigit(static_cast<unsigned char>(word[at]))
              : std::isdigit(static_cast<unsigned char>(word[at]))))
      return false;
  return true;
}

std::vector<std::string> Arguments(const std::vector<std::string>& words) {
  std::vector<std::string> arguments;
  bool ended = false;
  for (const std::string& word : words) {
    if (!ended && word == "--") {
      ended = true;
    } else if (ended || word.size() < 2 || word[0] != '-' || ModelNumberShape(word)) {
      arguments.push_back(word);
    }
  }
  return arguments;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_host::Files& files = fuzz_host::Reset();
  files.tail.assign(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> words = Words(files.tail);
  const std::vector<std::string> arguments = Arguments(words);
  for (std::size_t k = 1; k <= words.size() + 2; ++k) {
    std::string word = k <= words.size() ? words[k - 1] : std::string();
    Check(WordOf(files.tail, k) == word);
    std::string argument = k <= arguments.size() ? arguments[k - 1] : std::string();
    Check(Argument(k).View() == argument.substr(0, 255));
  }
  return 0;
}
