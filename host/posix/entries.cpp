// The directory's entries, read with the generic directory stream calls.
#include "host/posix/entries.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "host/letters.h"
#include "host/posix/error_table.h"
#include "host/posix/handle.h"
#include "host/posix/syscall.h"

namespace host::posix {
namespace {

// Names of up to this many letters keep the case of each.
constexpr int kShapedLetters = 64;

bool IsLetter(char c) { return FoldCase(c) >= 'A' && FoldCase(c) <= 'Z'; }

int LettersOf(std::string_view name) {
  int letters = 0;
  for (char c : name) letters += IsLetter(c) ? 1 : 0;
  return letters;
}

std::uint64_t Fnv1a(std::string_view name, bool folded) {
  std::uint64_t hash = 14695981039346656037u;
  for (char c : name) {
    char byte = folded ? FoldCase(c) : c;
    hash = (hash ^ static_cast<unsigned char>(byte)) * 1099511628211u;
  }
  return hash;
}

// The name with its n-th letter in upper case where bit n of the shape is set,
// in lower case where it is not.
std::string Spelled(std::string_view name, std::uint64_t shape) {
  std::string spelling(name);
  int letter = 0;
  for (char& c : spelling) {
    if (!IsLetter(c)) continue;
    const bool upper = ((shape >> letter++) & 1u) != 0;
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

// FNV-1a over the bytes with ASCII letters folded: every case variant of a
// name gives one key, and no other pair of bytes does.
std::uint64_t KeptEntries::KeyOf(std::string_view name) { return Fnv1a(name, true) >> 1; }

std::uint64_t KeptEntries::ShapeOf(std::string_view name) {
  if (LettersOf(name) > kShapedLetters) return Fnv1a(name, false);
  std::uint64_t shape = 0;
  int letter = 0;
  for (char c : name) {
    if (!IsLetter(c)) continue;
    if (c >= 'A' && c <= 'Z') shape |= std::uint64_t{1} << letter;
    ++letter;
  }
  return shape;
}

bool KeptEntries::ReadVariants(std::string_view name, std::vector<std::string>& found) const {
  found.clear();
  return ReadEntries(directory_, [&](std::string_view entry) {
           if (SameIgnoringCase(entry, name)) found.emplace_back(entry);
         }) == 0;
}

template <typename Visit>
void KeptEntries::ForEachVariant(std::string_view name, Visit visit) const {
  const std::uint64_t key = KeyOf(name);
  const bool shaped = LettersOf(name) <= kShapedLetters;
  const std::uint64_t exact = ShapeOf(name);
  const auto first = std::lower_bound(read_.begin(), read_.end(), key, KeyBelow);
  // A long name's variant in another case: its spelling is read afresh, and
  // that read tells every variant, the run's own creations among them.
  bool unspelled = false;
  for (auto it = first; it != read_.end() && it->key == key; ++it)
    unspelled = unspelled || (it->gone == 0 && !shaped && it->shape != exact);
  if (std::vector<std::string> found; unspelled && ReadVariants(name, found)) {
    for (const std::string& spelling : found)
      if (!visit(std::string_view(spelling))) return;
    return;
  }
  for (auto it = first; it != read_.end() && it->key == key; ++it) {
    if (it->gone != 0) continue;
    if (shaped) {
      if (!visit(std::string_view(Spelled(name, it->shape)))) return;
    } else if (it->shape == exact) {
      if (!visit(name)) return;
    }
  }
  for (auto [it, last] = added_.equal_range(key); it != last; ++it)
    if (SameIgnoringCase(it->second, name) && !visit(std::string_view(it->second))) return;
}

Code KeptEntries::Reread(int directory) {
  Clear();
  directory_ = directory;
  // The entries of an earlier read keep their room: a fresh read of the same
  // directory takes no more memory.
  Code code = ReadEntries(directory_, [&](std::string_view name) {
    read_.push_back({KeyOf(name), 0, ShapeOf(name)});
  });
  if (code != 0) {
    Clear();
    return code;
  }
  std::sort(read_.begin(), read_.end(),
            [](const Entry& a, const Entry& b) { return a.key < b.key; });
  kept_ = true;
  return 0;
}

std::string KeptEntries::Choose(std::string_view name) const {
  std::string chosen;
  ForEachVariant(name, [&](std::string_view entry) {
    const bool exact = entry == name;
    if (exact || chosen.empty() || entry < chosen) chosen = entry;
    return !exact;
  });
  return chosen;
}

bool KeptEntries::HasVariant(std::string_view name) const {
  const std::uint64_t key = KeyOf(name);
  auto first = std::lower_bound(read_.begin(), read_.end(), key, KeyBelow);
  for (auto it = first; it != read_.end() && it->key == key; ++it)
    if (it->gone == 0) return true;
  for (auto [it, last] = added_.equal_range(key); it != last; ++it)
    if (SameIgnoringCase(it->second, name)) return true;
  return false;
}

std::vector<std::string> KeptEntries::Variants(std::string_view name) const {
  std::vector<std::string> found;
  ForEachVariant(name, [&](std::string_view entry) {
    found.emplace_back(entry);
    return true;
  });
  return found;
}

void KeptEntries::Added(std::string_view name) {
  if (!kept_) return;
  const std::uint64_t key = KeyOf(name);
  const std::uint64_t shape = ShapeOf(name);
  auto first = std::lower_bound(read_.begin(), read_.end(), key, KeyBelow);
  for (auto it = first; it != read_.end() && it->key == key; ++it)
    if (it->gone == 0 && it->shape == shape) return;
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
  if (!kept_) return;
  const std::uint64_t key = KeyOf(name);
  for (auto [it, last] = added_.equal_range(key); it != last; ++it)
    if (it->second == name) {
      added_.erase(it);
      return;
    }
  const std::uint64_t shape = ShapeOf(name);
  auto first = std::lower_bound(read_.begin(), read_.end(), key, KeyBelow);
  for (auto it = first; it != read_.end() && it->key == key; ++it)
    if (it->gone == 0 && it->shape == shape) {
      it->gone = 1;
      return;
    }
}

void KeptEntries::Clear() {
  kept_ = false;
  read_.clear();
  added_.clear();
}

}  // namespace host::posix
