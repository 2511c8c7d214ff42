// The argument splitter against a model of the word rule: a word is a
// maximal run of bytes 21h to FFh, every byte 00h to 20h separates, quotes
// are ordinary; argument k is word k, empty when there are fewer words, and
// an argument keeps at most 255 bytes.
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

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_host::Files& files = fuzz_host::Reset();
  files.tail.assign(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> words = Words(files.tail);
  for (std::size_t k = 1; k <= words.size() + 2; ++k) {
    std::string expected = k <= words.size() ? words[k - 1] : std::string();
    Check(WordOf(files.tail, k) == expected);
    Check(Argument(k).View() == expected.substr(0, 255));
  }
  return 0;
}
