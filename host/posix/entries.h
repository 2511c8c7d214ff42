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
// What is kept is what a lookup needs, not the names: 8 bytes an entry, in
// one array filled in order while the entries are read and then sorted by a
// radix sort, so that every case variant of a name lies in one run of it,
// found by a binary search. An entry is a 32-bit key that every case variant
// of its name shares, and the shape of its letters: for a name of at most 32
// bytes, which of them are upper-case letters, so that a variant's spelling
// is rebuilt from the name asked about; for a longer name, a hash of its
// exact spelling, so that only the exact name is told, and the spellings of
// its other variants, where a key matches, are found again on a fresh read of
// the directory. Only names a run can ask about are kept: of at most
// kKeptNameBytes bytes, the longest name the programs hand over; a longer
// name asked about is matched on a fresh read. An entry the run removes
// keeps its place, out of its key's reach; a name it creates takes back such
// a place of its key where one is free and its shape spells it, and is
// otherwise kept beside them, as it is.
//
// What holds: the key is a strongly universal hash (multilinear, modulo 2^64)
// of the name with ASCII letters folded, under multipliers drawn afresh for
// each run (getrandom), so no one who writes the directory can foresee which
// names share a key; two names do by chance, about once in 2^32 pairs. And no
// answer rests on a key alone. A spelling rebuilt from a matching entry is a
// case variant of the name asked about by construction. A single match is
// only a name to try: the step that acts on it looks at it (the system finds
// it or answers that it is not there), and a refusal because a variant stands
// in the way looks first. Where several match, the directory is read afresh
// and only the names it holds count, so a name that merely shares a key with
// the one asked about, or a file system that answers to every spelling of one
// entry, changes no decision: it costs a read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace host::posix {

// Calls visit with every entry name of the directory open at descriptor
// directory, read afresh; 0 or the code of the failing read.
[[nodiscard]] Code ListEntriesOf(int directory, EntryVisit visit, void* context);
// Every case variant of name among the entries of the directory open at
// descriptor directory, read afresh: the exact name first, then in byte
// order; 0 or the code of the failing read.
[[nodiscard]] Code ReadVariantsOf(int directory, std::string_view name,
                                  std::vector<std::string>& found);

class KeptEntries {
 public:
  // The longest name kept: the programs' names are never longer.
  static constexpr std::size_t kKeptNameBytes = 79;

  // Reads the entries of the directory open at descriptor directory afresh;
  // the descriptor stays open as long as the entries are asked about.
  [[nodiscard]] Code Reread(int directory);
  // Whether entries are kept: read once and not let go of since.
  bool Kept() const { return kept_; }
  // The entry a name reaches: the exact name, otherwise the case variant
  // first in byte order; empty when there is none. A single match is not
  // looked at: the caller's step that acts on it does. 0 or the code of a
  // failing read.
  [[nodiscard]] Code Choose(std::string_view name, std::string& chosen) const;
  // Every case variant of the name, the exact name first, then in byte
  // order: a single match as kept, unconfirmed (the caller's step looks at
  // it); several as the directory, read afresh, holds them. 0 or the code of
  // a failing read.
  [[nodiscard]] Code Variants(std::string_view name, std::vector<std::string>& found) const;
  // Whether a variant stands there, confirmed by a look or a fresh read; 0
  // or the code of the failing look or read.
  [[nodiscard]] Code HasVariant(std::string_view name, bool& there) const;
  // The run's own changes in the directory.
  void Added(std::string_view name);
  void Removed(std::string_view name);

  // For tests only: every key taken with the given hash key from now on
  // instead of one drawn afresh; with collide, every name gets the same
  // key, so that every lookup meets every entry.
  static void FixKeyForTesting(std::uint64_t k0, std::uint64_t k1, bool collide);

 private:
  // An entry as read: the key of its name and its shape.
  struct Entry {
    std::uint32_t key;
    std::uint32_t shape;
  };
  struct FreeRoom {
    void operator()(Entry* room) const;
  };

  // The entries are put in order of the key's top kBucketBits bits.
  static constexpr int kBucketBits = 11;
  static constexpr std::size_t kBuckets = std::size_t{1} << kBucketBits;
  static std::size_t BucketOf(std::uint32_t key) { return key >> (32 - kBucketBits); }
  // An entry the run removes keeps its place with this bit of its key turned
  // over, which is a bit of the bucket: no lookup in its bucket meets it.
  static constexpr std::uint32_t kMovedOut = std::uint32_t{1} << 31;

  static Entry EntryOf(std::string_view name);
  // The same of a name of size bytes, at most kKeptNameBytes, whose buffer
  // can be read to the end of its last eight bytes.
  static Entry EntryOfPadded(const char* name, std::size_t size);
  void Append(Entry entry);
  void SortByKey();
  // Calls visit with every entry read of the key that the run has not
  // removed since, or that a name it created took back; visit answers false
  // to stop.
  template <typename Visit>
  void ForEachOfKey(std::uint32_t key, Visit visit) const;
  // Calls visit with the spelling of every kept entry that may match name
  // without regard to case; visit answers false to stop.
  template <typename Visit>
  void ForEachVariant(std::string_view name, Visit visit) const;
  // What the kept entries hold of the case variants of a name: the first
  // spelling met, and whether another differs from it (then only a fresh
  // read tells which stand there, and in what order).
  struct Tally {
    std::string first;
    bool any = false;
    bool several = false;
  };
  Tally Tallied(std::string_view name) const;
  // The variant a name reaches (the exact name first, then in byte order) and
  // how many there are: as kept where they hold one spelling at most, else as
  // a fresh read finds them; 0 or the code of the failing read.
  [[nodiscard]] Code FirstVariant(std::string_view name, std::string& first,
                                  std::size_t& count) const;
  void Clear();

  bool kept_ = false;
  int directory_ = -1;                       // the directory read, for looks and fresh reads
  std::unique_ptr<Entry[], FreeRoom> read_;  // in order of BucketOf their keys
  std::unique_ptr<std::size_t[]> start_;     // where each bucket starts, and the end
  std::size_t count_ = 0;
  std::size_t room_ = 0;
  std::multimap<std::uint32_t, std::string> added_;  // created by the run since, by key
};

}  // namespace host::posix
