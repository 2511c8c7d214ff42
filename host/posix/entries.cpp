// The directory's entries, read with the generic directory stream calls and
// kept in order of a key drawn for the run.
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
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "host/entry_rules.h"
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

// Names are hashed in 32-bit words of their bytes, zero-padded: the longest
// kept, its length beside it, and the constant term.
constexpr std::size_t kWords = (KeptEntries::kKeptNameBytes + 7) / 8 * 2;
constexpr std::size_t kMultipliers = kWords + 2;

// The run's hash key, drawn at the first read of a directory: the
// multipliers of one hash for the folded names and of another for the exact
// spellings of long ones.
struct HashKey {
  bool drawn = false;
  bool collide = false;  // tests only: one key for every name
  std::uint64_t folded[kMultipliers] = {};
  std::uint64_t exact[kMultipliers] = {};
};

HashKey& RunKey() {
  static HashKey key;
  return key;
}

// The multipliers from 128 bits, one splitmix64 step each.
void Expand(HashKey& key, std::uint64_t k0, std::uint64_t k1) {
  std::uint64_t state = k0;
  auto next = [&] {
    state += 0x9e3779b97f4a7c15u;
    std::uint64_t z = state ^ k1;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  };
  for (std::uint64_t& m : key.folded) m = next();
  for (std::uint64_t& m : key.exact) m = next();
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
    (void)clock_gettime(CLOCK_REALTIME, &now);  // the realtime clock is always there
    words[0] = static_cast<std::uint64_t>(now.tv_nsec) * 0x9e3779b97f4a7c15u ^
               static_cast<std::uint64_t>(now.tv_sec);
    words[1] = static_cast<std::uint64_t>(getpid()) * 0xbf58476d1ce4e5b9u ^
               reinterpret_cast<std::uintptr_t>(&key);
  }
  Expand(key, words[0], words[1]);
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

#if defined(__linux__) && !defined(BBS_GENERIC_POSIX)
// Each name read lies in a buffer that reaches at least to the end of its
// last eight bytes, so the hash reads it in place.
constexpr bool kNamesReadPadded = true;

// Reads the entries of the directory open at descriptor directory to their
// end, giving each name to take NUL-terminated, straight from getdents64
// through a buffer of its own, as large as the C library's: a larger one saves
// a few calls in a big directory and costs the pages it touches in every
// other. Answers 0 or the code of the failing read.
template <typename Take>
Code ReadEntries(int directory, Take take) {
  constexpr std::size_t kBuffer = std::size_t{32} * 1024;
  // An entry is padded to 8 bytes after a 19-byte head, so the eight bytes
  // that end its name lie at most 6 bytes past the entry; the room after
  // the last entry read holds those, zeros.
  constexpr std::size_t kSlack = 8;
  Descriptor fd(RetryOnInterrupt(
      [&] { return openat(directory, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC); }));
  if (!fd.Valid()) return CodeOfErrno(errno, Doing::kDirectory);
  std::unique_ptr<char[]> buffer(new char[kBuffer + kSlack]);
  for (;;) {
    const ssize_t got =
        RetryOnInterrupt([&] { return getdents64(fd.Get(), buffer.get(), kBuffer); });
    if (got < 0) return CodeOfErrno(errno, Doing::kDirectory);
    if (got == 0) return 0;
    std::memset(buffer.get() + got, 0, kSlack);
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer.get() + at);
      take(static_cast<const char*>(entry->d_name));
      at += entry->d_reclen;
    }
  }
}
#else
// The names a stream gives end where its buffer may end.
constexpr bool kNamesReadPadded = false;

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
// end, giving each name to take as the stream holds it, NUL-terminated.
// Answers 0 or the code of the failing read.
template <typename Take>
[[nodiscard]] Code ReadEntries(int directory, Take take) {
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
    take(static_cast<const char*>(entry->d_name));
  }
}

#endif

}  // namespace

Code ListEntriesOf(int directory, EntryVisit visit, void* context) {
  return ReadEntries(directory, [&](const char* name) { visit(name, context); });
}

Code ReadVariantsOf(int directory, std::string_view name, std::vector<std::string>& found) {
  found.clear();
  Code code = ReadEntries(directory, [&](std::string_view entry) {
    if (SameIgnoringCase(entry, name)) found.emplace_back(entry);
  });
  std::sort(found.begin(), found.end(),
            [&](const std::string& a, const std::string& b) { return ReachedBefore(name, a, b); });
  return code;
}

void KeptEntries::FixKeyForTesting(std::uint64_t k0, std::uint64_t k1, bool collide) {
  HashKey& key = RunKey();
  Expand(key, k0, k1);
  key.drawn = true;
  key.collide = collide;
}

void KeptEntries::FreeRoom::operator()(Entry* room) const { std::free(room); }

// One pass over the name, eight bytes at a time: its bytes with ASCII
// letters folded to lower case, hashed, so that every case variant of a name
// gives one key; and its shape, the bytes that are upper-case letters, or for
// a name longer than a shape holds a hash of its exact spelling under the
// second key. The hash is multilinear (Lemire and Kaser's strongly universal
// family): the constant, the length and each 32-bit half of each 8 bytes,
// zero-padded, times a multiplier of its own, modulo 2^64, the top 32 bits;
// two different names share a value for one key in about 2^32. The name's
// bytes are read in place up to the end of its last eight, and those past
// its size count as zeros: the caller's buffer reaches that far.
KeptEntries::Entry KeptEntries::EntryOfPadded(const char* name, std::size_t size) {
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fu;
  constexpr std::uint64_t kEach = 0x0101010101010101u;
  constexpr bool kLittle = std::endian::native == std::endian::little;
  // Gathers the top bit of each byte into a bit of the byte's place.
  constexpr std::uint64_t kGather = kLittle ? 0x0102040810204080u : 0x8040201008040201u;
  const HashKey& key = Key();
  const bool shaped = size <= kShapedBytes;
  std::uint64_t folded = key.folded[0] + key.folded[1] * size;
  std::uint64_t exact = key.exact[0] + key.exact[1] * size;
  std::uint32_t shape = 0;
  const std::uint64_t* multiplier = key.folded + 2;
  const std::uint64_t* own = key.exact + 2;
  for (std::size_t at = 0; at < size; at += 8, multiplier += 2, own += 2) {
    std::uint64_t bytes;
    std::memcpy(&bytes, name + at, 8);
    if (const std::size_t left = size - at; left < 8) {
      // Only the name's own bytes, the first left of the eight in memory.
      const std::uint64_t kept = (std::uint64_t{1} << (8 * left)) - 1;
      bytes &= kLittle ? kept : ~(~std::uint64_t{0} >> (8 * left));
    }
    if (!shaped) exact += own[0] * static_cast<std::uint32_t>(bytes) + own[1] * (bytes >> 32);
    // Per byte, without carries between them: whether it lies in A..Z (the
    // ASCII letters alone); those are folded to lower case.
    const std::uint64_t low = bytes & kLow7;
    const std::uint64_t upper =
        (low + (0x80 - 'A') * kEach) & ~(low + (0x80 - 'Z' - 1) * kEach) & ~bytes & kHigh;
    bytes += upper >> 2;  // 80h >> 2 is the 20h between a letter's cases
    folded += multiplier[0] * static_cast<std::uint32_t>(bytes) + multiplier[1] * (bytes >> 32);
    if (shaped) shape |= static_cast<std::uint32_t>(((upper >> 7) * kGather) >> 56) << at;
  }
  if (!shaped) shape = static_cast<std::uint32_t>(exact >> 32);
  if (key.collide) return {0, shape};
  return {static_cast<std::uint32_t>(folded >> 32), shape};
}

KeptEntries::Entry KeptEntries::EntryOf(std::string_view name) {
  // The name with at least 8 bytes after it, as the hash reads it.
  char padded[kKeptNameBytes + 8];
  const std::size_t size = std::min(name.size(), kKeptNameBytes);
  std::memcpy(padded, name.data(), size);
  std::memset(padded + size, 0, 8);
  return EntryOfPadded(padded, size);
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
  ++start_[BucketOf(entry.key) + 1];
}

// A counting sort on the top bits of the key, counted while the entries were
// read: one pass over them in order, into as many places as fit the cache.
// The few entries of a bucket are told apart by the rest of the key when
// they are looked up.
void KeptEntries::SortByKey() {
  for (std::size_t b = 0; b < kBuckets; ++b) start_[b + 1] += start_[b];
  if (count_ < 2) return;
  Entry* sorted = static_cast<Entry*>(std::malloc(room_ * sizeof(Entry)));
  if (sorted == nullptr) throw std::bad_alloc();
  std::unique_ptr<Entry[], FreeRoom> held(sorted);
  std::size_t next[kBuckets];
  std::memcpy(next, start_.get(), sizeof next);
  for (std::size_t i = 0; i < count_; ++i) sorted[next[BucketOf(read_[i].key)]++] = read_[i];
  read_.swap(held);
}

template <typename Visit>
void KeptEntries::ForEachOfKey(std::uint32_t key, Visit visit) const {
  if (!start_) return;
  const std::size_t bucket = BucketOf(key);
  for (std::size_t at = start_[bucket]; at < start_[bucket + 1]; ++at) {
    if (read_[at].key != key) continue;
    if (!visit(read_[at])) return;
  }
}

template <typename Visit>
void KeptEntries::ForEachVariant(std::string_view name, Visit visit) const {
  // A name longer than any kept is matched on a fresh read, which also tells
  // the run's own creations.
  if (name.size() > kKeptNameBytes) {
    if (std::vector<std::string> found; ReadVariantsOf(directory_, name, found) == 0)
      for (const std::string& spelling : found)
        if (!visit(std::string_view(spelling))) return;
    return;
  }
  const Entry asked = EntryOf(name);
  const bool shaped = name.size() <= kShapedBytes;
  // A long name's variant in another case: its spelling is read afresh, and
  // that read tells every variant, the run's own creations among them.
  bool unspelled = false;
  if (!shaped) {
    ForEachOfKey(asked.key, [&](const Entry& entry) {
      unspelled = entry.shape != asked.shape;
      return !unspelled;
    });
  }
  if (std::vector<std::string> found; unspelled && ReadVariantsOf(directory_, name, found) == 0) {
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
  start_.reset(new std::size_t[kBuckets + 1]());
  Code code = ReadEntries(directory_, [&](const char* name) {
    // A name no step can ask about costs nothing.
    const std::size_t size = std::strlen(name);
    if (size > kKeptNameBytes) return;
    Append(kNamesReadPadded ? EntryOfPadded(name, size) : EntryOf({name, size}));
  });
  if (code != 0) {
    Clear();
    return code;
  }
  SortByKey();
  kept_ = true;
  return 0;
}

KeptEntries::Tally KeptEntries::Tallied(std::string_view name) const {
  Tally tally;
  ForEachVariant(name, [&](std::string_view spelling) {
    if (!tally.any) {
      tally.first = spelling;
      tally.any = true;
    } else if (spelling != tally.first) {
      tally.several = true;  // a fresh read decides: no more to see here
    }
    return !tally.several;
  });
  return tally;
}

// Two spellings kept may be one entry of a file system that ignores case, or
// one may stand for a name that only shares a key: the entries themselves,
// read afresh, tell which stand there.
Code KeptEntries::Variants(std::string_view name, std::vector<std::string>& found) const {
  Tally tally = Tallied(name);
  if (tally.several) return ReadVariantsOf(directory_, name, found);
  found.clear();
  if (tally.any) found.push_back(std::move(tally.first));
  return 0;
}

Code KeptEntries::FirstVariant(std::string_view name, std::string& first,
                               std::size_t& count) const {
  Tally tally = Tallied(name);
  if (!tally.several) {
    first = std::move(tally.first);
    count = tally.any ? 1 : 0;
    return 0;
  }
  std::vector<std::string> found;
  Code code = ReadVariantsOf(directory_, name, found);
  count = code == 0 ? found.size() : 0;
  first = count > 0 ? std::move(found.front()) : std::string();
  return code;
}

Code KeptEntries::Choose(std::string_view name, std::string& chosen) const {
  std::size_t count = 0;
  return FirstVariant(name, chosen, count);
}

Code KeptEntries::HasVariant(std::string_view name, bool& there) const {
  std::string spelling;
  std::size_t count = 0;
  Code code = FirstVariant(name, spelling, count);
  there = count > 0;
  if (code != 0 || count != 1) return code;
  // The one spelling is looked at: on any file system, one that answers is a
  // variant that stands there.
  struct stat status;
  if (RetryOnInterrupt(
          [&] { return fstatat(directory_, spelling.c_str(), &status, AT_SYMLINK_NOFOLLOW); }) == 0)
    return 0;
  there = false;
  return errno == ENOENT ? 0 : CodeOfErrno(errno, Doing::kNaming);
}

void KeptEntries::Added(std::string_view name) {
  if (!kept_ || name.size() > kKeptNameBytes) return;
  const Entry added = EntryOf(name);
  // A name whose shape spells it takes back a place its key gave up, as if
  // it had been read there: a purge renames each name into the one it
  // removed just before, so most need no room of their own.
  if (name.size() <= kShapedBytes && start_) {
    const std::size_t bucket = BucketOf(added.key);
    for (std::size_t at = start_[bucket]; at < start_[bucket + 1]; ++at)
      if (read_[at].key == (added.key ^ kMovedOut)) {
        read_[at] = added;
        return;
      }
  }
  // The name was free as spelled, so an entry read that spells it is stale
  // or only shares its key: the name is kept as it is all the same.
  for (auto [it, last] = added_.equal_range(added.key); it != last; ++it)
    if (it->second == name) return;
  // The change is made already: entries that cannot record it are let go, and
  // the next lookup reads the directory afresh.
  try {
    added_.emplace(added.key, name);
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
  if (spellings == 1) read_[static_cast<std::size_t>(spelling - read_.get())].key ^= kMovedOut;
}

void KeptEntries::Clear() {
  kept_ = false;
  read_.reset();
  start_.reset();
  count_ = 0;
  room_ = 0;
  added_.clear();
}

}  // namespace host::posix
