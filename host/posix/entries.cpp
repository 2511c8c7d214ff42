// The directory's entries, read with the generic directory stream calls.
#include "host/posix/entries.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "host/letters.h"
#include "host/posix/error_table.h"
#include "host/posix/handle.h"
#include "host/posix/syscall.h"

namespace host::posix {

// FNV-1a over the bytes with bit 5 set: every letter in both cases gives one
// key. So do a few other pairs of bytes (@ and `, [ and {, ...), which only
// puts a name that is no variant into the same run now and then; every match
// is checked letter by letter.
std::uint64_t KeptEntries::KeyOf(std::string_view name) {
  std::uint64_t hash = 14695981039346656037u;
  for (char c : name) hash = (hash ^ (static_cast<unsigned char>(c) | 0x20u)) * 1099511628211u;
  return hash;
}

namespace {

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

}  // namespace

template <typename Visit>
void KeptEntries::ForEachVariant(std::string_view name, Visit visit) const {
  const std::uint64_t key = KeyOf(name);
  auto first = std::lower_bound(read_.begin(), read_.end(), key, KeyBelow);
  for (auto it = first; it != read_.end() && it->key == key; ++it)
    if (!it->gone && SameIgnoringCase(NameOf(*it), name) && !visit(NameOf(*it))) return;
  for (auto [it, last] = added_.equal_range(key); it != last; ++it)
    if (SameIgnoringCase(it->second, name) && !visit(std::string_view(it->second))) return;
}

Code KeptEntries::Reread(int directory) {
  Clear();
  DirectoryStream stream(OpenStream(directory));
  if (stream.Get() == nullptr) return CodeOfErrno(errno, Doing::kDirectory);
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(stream.Get());
    if (entry == nullptr) {
      if (errno == EINTR) continue;
      if (errno != 0) {
        Code code = CodeOfErrno(errno, Doing::kDirectory);
        Clear();
        return code;
      }
      break;
    }
    std::string_view name(entry->d_name);
    read_.push_back({KeyOf(name), static_cast<std::uint32_t>(text_.size()),
                     static_cast<std::uint16_t>(name.size()), false});
    text_ += name;
  }
  std::sort(read_.begin(), read_.end(),
            [](const Entry& a, const Entry& b) { return a.key < b.key; });
  kept_ = true;
  return 0;
}

std::string KeptEntries::Choose(std::string_view name) const {
  std::string_view chosen;
  bool exact = false;
  ForEachVariant(name, [&](std::string_view entry) {
    exact = entry == name;
    if (exact || chosen.empty() || entry < chosen) chosen = entry;
    return !exact;
  });
  return std::string(chosen);
}

bool KeptEntries::HasVariant(std::string_view name) const {
  bool found = false;
  ForEachVariant(name, [&](std::string_view) { return !(found = true); });
  return found;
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
  bool there = false;
  ForEachVariant(name, [&](std::string_view entry) { return !(there = entry == name); });
  if (!there) added_.emplace(KeyOf(name), name);
}

void KeptEntries::Removed(std::string_view name) {
  if (!kept_) return;
  const std::uint64_t key = KeyOf(name);
  for (auto [it, last] = added_.equal_range(key); it != last; ++it)
    if (it->second == name) {
      added_.erase(it);
      return;
    }
  auto first = std::lower_bound(read_.begin(), read_.end(), key, KeyBelow);
  for (auto it = first; it != read_.end() && it->key == key; ++it)
    if (!it->gone && NameOf(*it) == name) {
      it->gone = true;
      return;
    }
}

void KeptEntries::Clear() {
  kept_ = false;
  text_.clear();
  read_.clear();
  added_.clear();
}

}  // namespace host::posix
