// The entries of the directory a run works in, read once and kept.
//
// A name that is not there as given can only be matched without regard to
// letter case by looking at every entry. So the first such match reads the
// directory, and the run keeps its entries, updated by the run's own changes.
// Another program's change is not seen until the next read; a caller that
// gets an answer stale entries could explain (a name not found, a variant in
// the way) asks again after Reread, so stale entries never cause a wrong
// failure.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "host/host.h"
#include "host/letters.h"

namespace host::posix {

// Hashes and compares names as the programs' platform does: ASCII letters
// without regard to case, every other byte exactly.
struct FoldedHash {
  std::size_t operator()(std::string_view name) const;
};
struct FoldedEqual {
  bool operator()(std::string_view a, std::string_view b) const { return SameIgnoringCase(a, b); }
};

class KeptEntries {
 public:
  // Makes the entries those of directory ("" for the current one, otherwise a
  // path ending in '/'), reading it unless they are kept already; read tells
  // whether it was read now.
  Code Use(const std::string& directory, bool& read);
  // Reads the directory the entries are kept for again.
  Code Reread();
  // The entry a name reaches: the exact name, otherwise the case variant
  // first in byte order; null when there is none.
  const std::string* Choose(std::string_view name) const;
  // Every entry that matches the name without regard to case.
  std::vector<std::string> Variants(std::string_view name) const;
  // The run's own changes, in the directory the entries are kept for.
  void Added(const std::string& directory, std::string_view name);
  void Removed(const std::string& directory, std::string_view name);
  // Lets go of them: the current directory is another one now.
  void Forget();

 private:
  using Names = std::unordered_multiset<std::string, FoldedHash, FoldedEqual>;

  bool kept_ = false;
  std::string directory_;
  Names names_;
};

}  // namespace host::posix
