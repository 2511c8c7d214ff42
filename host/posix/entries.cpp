// The directory's entries, read with the generic directory stream calls and
// kept sorted by a key drawn for the run.
#include "host/posix/entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__) && !defined(BBS_GENERIC_POSIX)
#include <sys/random.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host/letters.h"
#include "host/posix/error_table.h"
#include "host/posix/handle.h"
#include "host/posix/syscall.h"

namespace host::posix {
namespace {

// Names of up to this many bytes keep the case of each.
constexpr std::size_t kShapedBytes = 32;
// Entries of the smallest room; it doubles whenever it is full.
constexpr std::size_t kFirstRoom = 1024;

bool IsLetter(char c) { return FoldCase(c) >= 'A' && FoldCase(c) <= 'Z'; }

// ---- The keyed hash ----------------------------------------------------------

std::uint64_t Rotate(std::uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void Round() {
    v0 += v1;
    v1 = Rotate(v1, 13);
    v1 ^= v0;
    v0 = Rotate(v0, 32);
    v2 += v3;
    v3 = Rotate(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = Rotate(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = Rotate(v1, 17);
    v1 ^= v2;
    v2 = Rotate(v2, 32);
  }
};

// SipHash-1-3 of the bytes under the 128-bit key (k0, k1).
std::uint64_t SipHash13(std::uint64_t k0, std::uint64_t k1, const unsigned char* in,
                        std::size_t size) {
  SipState s{0x736f6d6570736575u ^ k0, 0x646f72616e646f6du ^ k1, 0x6c7967656e657261u ^ k0,
             0x7465646279746573u ^ k1};
  std::size_t at = 0;
  for (; at + 8 <= size; at += 8) {
    std::uint64_t m = 0;
    for (int i = 0; i < 8; ++i) m |= std::uint64_t{in[at + i]} << (8 * i);
    s.v3 ^= m;
    s.Round();
    s.v0 ^= m;
  }
  std::uint64_t last = static_cast<std::uint64_t>(size) << 56;
  for (int i = 0; at + i < size; ++i) last |= std::uint64_t{in[at + i]} << (8 * i);
  s.v3 ^= last;
  s.Round();
  s.v0 ^= last;
  s.v2 ^= 0xff;
  s.Round();
  s.Round();
  s.Round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// The run's hash key, drawn at the first read of a directory.
struct HashKey {
  bool drawn = false;
  bool collide = false;  // tests only: one key for every name
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};

HashKey& RunKey() {
  static HashKey key;
  return key;
}

// Draws the key from the system's random source without waiting for it: a
// source not ready yet (early at boot) gives way to the clock and the process,
// which makes names that share a key harder to foresee, not a decision wrong.
void DrawKey(HashKey& key) {
  std::uint64_t words[2] = {0, 0};
  bool drawn = false;
#if defined(__linux__) && !defined(BBS_GENERIC_POSIX)
  drawn = getrandom(words, sizeof words, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof words);
#else
  drawn = getentropy(words, sizeof words) == 0;
#endif
  if (!drawn) {
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    words[0] = static_cast<std::uint64_t>(now.tv_nsec) * 0x9e3779b97f4a7c15u ^
               static_cast<std::uint64_t>(now.tv_sec);
    words[1] = static_cast<std::uint64_t>(getpid()) * 0xbf58476d1ce4e5b9u ^
               reinterpret_cast<std::uintptr_t>(&key);
  }
  key.k0 = words[0];
  key.k1 = words[1];
  key.drawn = true;
}

const HashKey& Key() {
  HashKey& key = RunKey();
  if (!key.drawn) DrawKey(key);
  return key;
}

// ---- Spelling ----------------------------------------------------------------

// The name with each letter at byte n in upper case where bit n of the shape
// is set, in lower case where it is not.
std::string Spelled(std::string_view name, std::uint32_t shape) {
  std::string spelling(name);
  for (std::size_t at = 0; at < spelling.size(); ++at) {
    char& c = spelling[at];
    if (!IsLetter(c)) continue;
    const bool upper = ((shape >> at) & 1u) != 0;
    c = upper ? FoldCase(c) : static_cast<char>(FoldCase(c) - 'A' + 'a');
  }
  return spelling;
}

// A stream of the directory's entries, through a descriptor of its own: the
// directory's own descriptor may not be open for reading.
DIR* OpenStream(int directory) {
  Descriptor fd(RetryOnInterrupt(
      [&] { return openat(directory, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC); }));
  if (!fd.Valid()) return nullptr;
  DIR* stream = fdopendir(fd.Get());
  if (stream != nullptr) (void)fd.Release();  // the stream closes it from now on
  return stream;
}

// Reads the entries of the directory open at descriptor directory to their
// end, giving each name to take. Answers 0 or the code of the failing read.
template <typename Take>
Code ReadEntries(int directory, Take take) {
  DirectoryStream stream(OpenStream(directory));
  if (stream.Get() == nullptr) return CodeOfErrno(errno, Doing::kDirectory);
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(stream.Get());
    if (entry == nullptr) {
      if (errno == EINTR) continue;
      if (errno != 0) return CodeOfErrno(errno, Doing::kDirectory);
      return 0;
    }
    take(std::string_view(entry->d_name));
  }
}

}  // namespace

Code ListEntriesOf(int directory, EntryVisit visit, void* context) {
  return ReadEntries(directory, [&](std::string_view name) {
    // A directory stream's name ends with its NUL.
    visit(name.data(), context);
  });
}

void KeptEntries::FixKeyForTesting(std::uint64_t k0, std::uint64_t k1, bool collide) {
  HashKey& key = RunKey();
  key = {true, collide, k0, k1};
}

void KeptEntries::FreeRoom::operator()(Entry* room) const { std::free(room); }

// One pass over the name: its bytes with ASCII letters folded, hashed with
// SipHash-1-3, so that every case variant of a name gives one key; and its
// shape, the bytes that are upper-case letters, or for a longer name a hash
// of its exact spelling under a second key.
KeptEntries::Entry KeptEntries::EntryOf(std::string_view name) {
  const HashKey& key = Key();
  unsigned char folded[kKeptNameBytes];
  const std::size_t size = std::min(name.size(), kKeptNameBytes);
  std::uint32_t shape = 0;
  for (std::size_t at = 0; at < size; ++at) {
    const auto c = static_cast<unsigned char>(name[at]);
    folded[at] = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (c >= 'A' && c <= 'Z' && at < kShapedBytes) shape |= std::uint32_t{1} << at;
  }
  if (size > kShapedBytes)
    shape = static_cast<std::uint32_t>(
        SipHash13(key.k0 ^ 0x5a5a5a5a5a5a5a5au, key.k1,
                  reinterpret_cast<const unsigned char*>(name.data()), size));
  if (key.collide) return {0, shape};
  return {static_cast<std::uint32_t>(SipHash13(key.k0, key.k1, folded, size)), shape};
}

void KeptEntries::Append(Entry entry) {
  if (count_ == room_) {
    // Grown in place where the system can: the room of a large directory is
    // moved, not copied.
    const std::size_t room = room_ == 0 ? kFirstRoom : room_ * 2;
    void* grown = std::realloc(read_.get(), room * sizeof(Entry));
    if (grown == nullptr) throw std::bad_alloc();
    (void)read_.release();
    read_.reset(static_cast<Entry*>(grown));
    room_ = room;
  }
  read_[count_++] = entry;
}

// A radix sort on the key, a byte at a time from the lowest: four passes
// over the entries in order, none of them a jump about memory.
void KeptEntries::SortByKey() {
  if (count_ < 2) return;
  Entry* spare = static_cast<Entry*>(std::malloc(count_ * sizeof(Entry)));
  if (spare == nullptr) throw std::bad_alloc();
  std::unique_ptr<Entry[], FreeRoom> held(spare);
  Entry* from = read_.get();
  Entry* to = spare;
  for (int shift = 0; shift < 32; shift += 8) {
    std::size_t start[257] = {};
    for (std::size_t i = 0; i < count_; ++i) ++start[((from[i].key >> shift) & 0xff) + 1];
    for (int b = 0; b < 256; ++b) start[b + 1] += start[b];
    for (std::size_t i = 0; i < count_; ++i) to[start[(from[i].key >> shift) & 0xff]++] = from[i];
    std::swap(from, to);
  }
  // Four passes leave the entries where they started.
}

template <typename Visit>
void KeptEntries::ForEachOfKey(std::uint32_t key, Visit visit) const {
  const Entry* first = read_.get();
  const Entry* last = first + count_;
  const Entry* at =
      std::lower_bound(first, last, key, [](const Entry& e, std::uint32_t k) { return e.key < k; });
  for (; at != last && at->key == key; ++at) {
    const auto index = static_cast<std::size_t>(at - first);
    if (std::binary_search(gone_.begin(), gone_.end(), index)) continue;
    if (!visit(*at)) return;
  }
}

Code KeptEntries::ReadVariants(std::string_view name, std::vector<std::string>& found) const {
  found.clear();
  return ReadEntries(directory_, [&](std::string_view entry) {
    if (SameIgnoringCase(entry, name)) found.emplace_back(entry);
  });
}

template <typename Visit>
void KeptEntries::ForEachVariant(std::string_view name, Visit visit) const {
  // A name longer than any kept is matched on a fresh read, which also tells
  // the run's own creations.
  if (name.size() > kKeptNameBytes) {
    if (std::vector<std::string> found; ReadVariants(name, found) == 0)
      for (const std::string& spelling : found)
        if (!visit(std::string_view(spelling))) return;
    return;
  }
  const Entry asked = EntryOf(name);
  const bool shaped = name.size() <= kShapedBytes;
  // A long name's variant in another case: its spelling is read afresh, and
  // that read tells every variant, the run's own creations among them.
  bool unspelled = false;
  ForEachOfKey(asked.key, [&](const Entry& entry) {
    unspelled = !shaped && entry.shape != asked.shape;
    return !unspelled;
  });
  if (std::vector<std::string> found; unspelled && ReadVariants(name, found) == 0) {
    for (const std::string& spelling : found)
      if (!visit(std::string_view(spelling))) return;
    return;
  }
  bool going = true;
  ForEachOfKey(asked.key, [&](const Entry& entry) {
    if (shaped) {
      going = visit(std::string_view(Spelled(name, entry.shape)));
    } else if (entry.shape == asked.shape) {
      going = visit(name);
    }
    return going;
  });
  if (!going) return;
  for (auto [it, last] = added_.equal_range(asked.key); it != last; ++it)
    if (SameIgnoringCase(it->second, name) && !visit(std::string_view(it->second))) return;
}

Code KeptEntries::Reread(int directory) {
  Clear();
  directory_ = directory;
  Code code = ReadEntries(directory_, [&](std::string_view name) {
    // A name no step can ask about costs nothing.
    if (name.size() <= kKeptNameBytes) Append(EntryOf(name));
  });
  if (code != 0) {
    Clear();
    return code;
  }
  SortByKey();
  kept_ = true;
  return 0;
}

std::vector<std::string> KeptEntries::Candidates(std::string_view name) const {
  std::vector<std::string> found;
  ForEachVariant(name, [&](std::string_view entry) {
    found.emplace_back(entry);
    return true;
  });
  std::sort(found.begin(), found.end(), [&](const std::string& a, const std::string& b) {
    const bool aExact = a == name;
    const bool bExact = b == name;
    return aExact != bExact ? aExact : a < b;
  });
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

Code KeptEntries::Variants(std::string_view name, std::vector<std::string>& found) const {
  found = Candidates(name);
  if (found.size() < 2) return 0;
  // Two spellings may be one entry of a file system that ignores case, or
  // one may stand for a name that only shares a key: the entries themselves,
  // read afresh, tell which stand there.
  if (Code code = ReadVariants(name, found); code != 0) return code;
  std::sort(found.begin(), found.end(), [&](const std::string& a, const std::string& b) {
    const bool aExact = a == name;
    const bool bExact = b == name;
    return aExact != bExact ? aExact : a < b;
  });
  return 0;
}

Code KeptEntries::Choose(std::string_view name, std::string& chosen) const {
  std::vector<std::string> found;
  Code code = Variants(name, found);
  chosen = code == 0 && !found.empty() ? found.front() : std::string();
  return code;
}

Code KeptEntries::HasVariant(std::string_view name, bool& there) const {
  std::vector<std::string> found;
  Code code = Variants(name, found);
  there = code == 0 && !found.empty();
  if (code != 0 || found.size() != 1) return code;
  // The one spelling is looked at: on any file system, one that answers is a
  // variant that stands there.
  struct stat status;
  if (RetryOnInterrupt([&] {
        return fstatat(directory_, found.front().c_str(), &status, AT_SYMLINK_NOFOLLOW);
      }) == 0)
    return 0;
  there = false;
  return errno == ENOENT ? 0 : CodeOfErrno(errno, Doing::kNaming);
}

void KeptEntries::Added(std::string_view name) {
  if (!kept_ || name.size() > kKeptNameBytes) return;
  // The name was free as spelled, so an entry read that spells it is stale
  // or only shares its key: the name is kept as it is all the same.
  const std::uint32_t key = EntryOf(name).key;
  for (auto [it, last] = added_.equal_range(key); it != last; ++it)
    if (it->second == name) return;
  // The change is made already: entries that cannot record it are let go, and
  // the next lookup reads the directory afresh.
  try {
    added_.emplace(key, name);
  } catch (const std::bad_alloc&) {
    Clear();
  }
}

void KeptEntries::Removed(std::string_view name) {
  if (!kept_ || name.size() > kKeptNameBytes) return;
  const Entry removed = EntryOf(name);
  for (auto [it, last] = added_.equal_range(removed.key); it != last; ++it)
    if (it->second == name) {
      added_.erase(it);
      return;
    }
  // An entry read goes only where it alone spells the name: of two that do,
  // one is another name's, and both stay (a stale one costs a look).
  const Entry* spelling = nullptr;
  int spellings = 0;
  ForEachOfKey(removed.key, [&](const Entry& entry) {
    if (entry.shape == removed.shape) {
      spelling = &entry;
      ++spellings;
    }
    return true;
  });
  if (spellings != 1) return;
  const auto index = static_cast<std::size_t>(spelling - read_.get());
  try {
    gone_.insert(std::upper_bound(gone_.begin(), gone_.end(), index), index);
  } catch (const std::bad_alloc&) {
    Clear();
  }
}

void KeptEntries::Clear() {
  kept_ = false;
  read_.reset();
  count_ = 0;
  room_ = 0;
  gone_.clear();
  added_.clear();
}

}  // namespace host::posix
