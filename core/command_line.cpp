// Splitting the command tail into arguments.
#include "core/command_line.h"

#include "host/host.h"

namespace {

bool Separates(char byte) { return static_cast<unsigned char>(byte) <= 0x20; }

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

std::string_view ArgumentWord(std::size_t k) {
  host::Text tail = host::CommandTail();
  return WordOf(std::string_view(tail.data, tail.size), k);
}

String255 Argument(std::size_t k) { return String255(ArgumentWord(k)); }
