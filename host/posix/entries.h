// The entries of a directory the run works in, read once and kept by the
// directory object (directory.h).
//
// A name that is not there as given can only be matched without regard to
// letter case by looking at every entry. So the first such match reads the
// directory, and the run keeps its entries, updated by the run's own changes.
// Another program's change is not seen until the next read; a caller that
// gets an answer stale entries could explain (a name not found, a variant in
// the way) asks again after Reread, so stale entries never cause a wrong
// failure.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace host::posix {

class KeptEntries {
 public:
  // Reads the entries of the directory open at descriptor directory afresh.
  Code Reread(int directory);
  // Whether entries are kept: read once and not let go of since.
  bool Kept() const { return kept_; }
  // The entry a name reaches: the exact name, otherwise the case variant
  // first in byte order; empty when there is none.
  std::string Choose(std::string_view name) const;
  // Every entry that matches the name without regard to case.
  std::vector<std::string> Variants(std::string_view name) const;
  // Whether there is one, found without collecting them.
  bool HasVariant(std::string_view name) const;
  // The run's own changes in the directory.
  void Added(std::string_view name);
  void Removed(std::string_view name);

 private:
  // A name as read: where it lies in text_, and a key that every case
  // variant of the name shares, by which the entries read are sorted. A directory
  // of ten thousand entries is kept in a few blocks of memory, and every case
  // variant of a name lies in one run of the sorted entries.
  struct Entry {
    std::uint64_t key;
    std::uint32_t at;
    std::uint16_t size;  // a name has at most 255 bytes
    bool gone;           // removed by the run since it was read
  };

  static std::uint64_t KeyOf(std::string_view name);
  // The order of read_, for finding the run of entries with one key.
  static bool KeyBelow(const Entry& entry, std::uint64_t key) { return entry.key < key; }
  std::string_view NameOf(const Entry& entry) const {
    return {text_.data() + entry.at, entry.size};
  }
  // Calls visit with every kept entry that matches name without regard to
  // case; visit answers false to stop.
  template <typename Visit>
  void ForEachVariant(std::string_view name, Visit visit) const;
  void Clear();

  bool kept_ = false;
  std::string text_;
  std::vector<Entry> read_;                          // sorted by key
  std::multimap<std::uint64_t, std::string> added_;  // created by the run since, by key
};

}  // namespace host::posix
