// The names of a directory's entries, found by name without regard to case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "host/posix/names.h"

namespace host::posix {

// A set of names in which every case variant of a name is found at once.
// Open addressing over a power-of-two array of slots; the names themselves
// live in one block of text, so that a directory of ten thousand entries
// takes a handful of allocations rather than one for each entry. A removed
// name leaves a tombstone, so that the names placed after it stay found; the
// table is rebuilt, and its text packed, when tombstones and names fill half
// of it.
class NameTable {
 public:
  void Clear();
  // Adds the name unless it is there already, exactly.
  void Add(std::string_view name);
  // Removes the name, exactly; nothing when it is not there.
  void Remove(std::string_view name);
  // Calls visit with every name that matches name without regard to case.
  template <typename Visit>
  void ForEachVariant(std::string_view name, Visit visit) const;

 private:
  static constexpr std::uint32_t kEmpty = 0;
  static constexpr std::uint32_t kRemoved = 0xFFFFFFFF;

  static std::uint32_t Hash(std::string_view name);
  std::string_view NameAt(std::uint32_t slot) const;
  void Place(std::string_view name, std::uint32_t hash);
  void Rebuild(std::size_t slots);

  std::vector<char> text_;             // each name followed by a NUL
  std::vector<std::uint32_t> slots_;   // kEmpty, kRemoved, or the name's offset plus one
  std::vector<std::uint32_t> hashes_;  // the hash of the name in each slot
  std::size_t taken_ = 0;              // slots holding a name or a tombstone
  std::size_t names_ = 0;
};

template <typename Visit>
void NameTable::ForEachVariant(std::string_view name, Visit visit) const {
  if (slots_.empty()) return;
  const std::size_t mask = slots_.size() - 1;
  const std::uint32_t hash = Hash(name);
  for (std::size_t i = hash & mask; slots_[i] != kEmpty; i = (i + 1) & mask) {
    if (slots_[i] == kRemoved || hashes_[i] != hash) continue;
    std::string_view candidate = NameAt(slots_[i]);
    if (SameIgnoringCase(candidate, name)) visit(candidate);
  }
}

}  // namespace host::posix
