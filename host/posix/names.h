// Matching names without regard to ASCII letter case, as the programs' original
// platform does, on a file system that tells cases apart.
#pragma once

#include <string>
#include <string_view>

namespace host::posix {

// The letter as the programs' platform compares it: ASCII a-z as A-Z.
inline char FoldCase(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameIgnoringCase(std::string_view a, std::string_view b);

// Collects, over one pass of a directory, the entries that match a wanted name
// without regard to case. The exact name always wins; among the others the
// first in byte order does, so the choice never depends on directory order.
class VariantChoice {
 public:
  explicit VariantChoice(std::string_view wanted) : wanted_(wanted) {}
  // Offers one directory entry.
  void Offer(std::string_view entry);
  std::string_view Wanted() const { return wanted_; }
  bool Found() const { return found_; }
  bool Exact() const { return exact_; }
  std::string_view Chosen() const { return chosen_; }

 private:
  std::string_view wanted_;
  bool found_ = false;
  bool exact_ = false;
  std::string chosen_;  // copied: a directory entry does not outlive the next read
};

}  // namespace host::posix
