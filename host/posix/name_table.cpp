// The kept names of a directory, found without regard to case.
#include "host/posix/name_table.h"

#include <algorithm>

namespace host::posix {

// Keeps the set as offsets into one text block, probed linearly from a hash of the folded name.
// Case variants share a hash and so one probe run, while Add and Remove compare exactly, so
// variants stand side by side. Add makes sure of room before it calls Place.
std::uint32_t NameTable::Hash(std::string_view name) {
  std::uint32_t hash = 2166136261u;  // FNV-1a over the folded letters
  for (char c : name) hash = (hash ^ static_cast<unsigned char>(FoldCase(c))) * 16777619u;
  return hash;
}

std::string_view NameTable::NameAt(std::uint32_t slot) const {
  return std::string_view(text_.data() + (slot - 1));
}

void NameTable::Clear() {
  text_.clear();
  slots_.clear();
  hashes_.clear();
  taken_ = 0;
  names_ = 0;
}

void NameTable::Add(std::string_view name) {
  // Tombstones count too, so at least half the slots stay empty, and an empty slot is what ends
  // each probe. With 32 of 64 slots taken, 33 * 2 = 66 forces a rebuild; if 10 names remain, it
  // asks for 64 slots again and sheds the tombstones.
  if ((taken_ + 1) * 2 > slots_.size()) Rebuild(std::max<std::size_t>(64, (names_ + 1) * 4));
  const std::size_t mask = slots_.size() - 1;
  const std::uint32_t hash = Hash(name);
  // Goes past tombstones to the run's end, as the name may stand beyond one.
  for (std::size_t i = hash & mask; slots_[i] != kEmpty; i = (i + 1) & mask)
    if (slots_[i] != kRemoved && hashes_[i] == hash && NameAt(slots_[i]) == name) return;
  Place(name, hash);
}

void NameTable::Remove(std::string_view name) {
  if (slots_.empty()) return;
  const std::size_t mask = slots_.size() - 1;
  const std::uint32_t hash = Hash(name);
  for (std::size_t i = hash & mask; slots_[i] != kEmpty; i = (i + 1) & mask) {
    if (slots_[i] == kRemoved || hashes_[i] != hash || NameAt(slots_[i]) != name) continue;
    slots_[i] = kRemoved;
    // taken_ stays as it is: the tombstone still lengthens probes.
    --names_;
    return;
  }
}

// Puts the name into the first free slot of its run: a tombstone or an empty
// one. The caller has made room.
void NameTable::Place(std::string_view name, std::uint32_t hash) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  while (slots_[i] != kEmpty && slots_[i] != kRemoved) i = (i + 1) & mask;
  if (slots_[i] == kEmpty) ++taken_;
  // Plus one, so that the first name, at offset 0, does not read as kEmpty.
  slots_[i] = static_cast<std::uint32_t>(text_.size() + 1);
  hashes_[i] = hash;
  text_.insert(text_.end(), name.begin(), name.end());
  text_.push_back('\0');
  ++names_;
}

void NameTable::Rebuild(std::size_t slots) {
  std::size_t size = 1;
  while (size < slots) size *= 2;
  std::vector<char> text;
  std::vector<std::uint32_t> oldSlots(size, kEmpty);
  std::vector<std::uint32_t> oldHashes(size, 0);
  text.swap(text_);
  text_.reserve(text.size());
  // From here the old vectors hold the former table, and Place fills the fresh one.
  oldSlots.swap(slots_);
  oldHashes.swap(hashes_);
  taken_ = 0;
  names_ = 0;
  for (std::size_t i = 0; i < oldSlots.size(); ++i)
    if (oldSlots[i] != kEmpty && oldSlots[i] != kRemoved)
      Place(std::string_view(text.data() + (oldSlots[i] - 1)), oldHashes[i]);
}

}  // namespace host::posix
