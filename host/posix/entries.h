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
//
// What is kept is what a lookup needs, not the names: 16 bytes an entry,
// whatever the name's length, so a directory of a million entries costs 16 MB
// (and, while the entries are read, the half as much they grew from). An
// entry is a key that every case variant of its name shares, and the shape
// of its letters: for a name of at most 64 letters, which of them are upper
// case, so that a variant's spelling is rebuilt from the name asked about; for
// a longer name, a hash of its exact spelling, so that only the exact name is
// told, and the spellings of its other variants, where a key matches, are
// found again on a fresh read of the directory. The names the run itself
// creates are few and kept as they are.
//
// A key is 63 bits of a hash, so a name that merely shares a key with the one
// asked about is taken for a variant of it, by chance about once in 10^13
// lookups among a million entries. Such a name can only stand in the way of a
// rename or lead to a spelling the system then does not find (which is
// decided on a fresh read, as stale entries are): no more than what any
// account that can write the directory can do with a true case variant.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace host::posix {

// Calls visit with every entry name of the directory open at descriptor
// directory, read afresh; 0 or the code of the failing read.
Code ListEntriesOf(int directory, EntryVisit visit, void* context);

class KeptEntries {
 public:
  // Reads the entries of the directory open at descriptor directory afresh;
  // the descriptor stays open as long as the entries are asked about.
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
  // An entry as read. Sorted by key, so every case variant of a name lies in
  // one run of the entries, found by a binary search.
  struct Entry {
    std::uint64_t key : 63;
    std::uint64_t gone : 1;  // removed by the run since it was read
    std::uint64_t shape;
  };

  static std::uint64_t KeyOf(std::string_view name);
  static std::uint64_t ShapeOf(std::string_view name);
  // The order of read_, for finding the run of entries with one key.
  static bool KeyBelow(const Entry& entry, std::uint64_t key) { return entry.key < key; }
  // Calls visit with the spelling of every kept entry that matches name
  // without regard to case; visit answers false to stop.
  template <typename Visit>
  void ForEachVariant(std::string_view name, Visit visit) const;
  // The directory's entries that match name without regard to case, read
  // afresh; false when the directory cannot be read.
  bool ReadVariants(std::string_view name, std::vector<std::string>& found) const;
  void Clear();

  bool kept_ = false;
  int directory_ = -1;       // the directory read, for finding long names' spellings again
  std::vector<Entry> read_;  // sorted by key
  std::multimap<std::uint64_t, std::string> added_;  // created by the run since, by key
};

}  // namespace host::posix
