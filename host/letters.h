// Letter case as the programs' original platform compares names: ASCII a-z
// as A-Z, every other byte as it stands. The one fold of both hosts.
#pragma once

#include <cstddef>
#include <string_view>

namespace host {

inline char FoldCase(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

inline bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  return true;
}

}  // namespace host
