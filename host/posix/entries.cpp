// The directory's entries, read with the generic directory stream calls.
#include "host/posix/entries.h"

#include <dirent.h>

#include <cerrno>

#include "host/posix/error_table.h"
#include "host/posix/handle.h"
#include "host/posix/syscall.h"

namespace host::posix {

std::size_t FoldedHash::operator()(std::string_view name) const {
  std::size_t hash = 14695981039346656037u;  // FNV-1a over the folded letters
  for (char c : name) hash = (hash ^ static_cast<unsigned char>(FoldCase(c))) * 1099511628211u;
  return hash;
}

Code KeptEntries::Use(const std::string& directory, bool& read) {
  read = false;
  if (kept_ && directory == directory_) return 0;
  Forget();
  directory_ = directory;
  read = true;
  return Reread();
}

Code KeptEntries::Reread() {
  names_.clear();
  kept_ = false;
  const char* path = directory_.empty() ? "." : directory_.c_str();
  DirectoryStream stream(RetryOnInterrupt([&] { return opendir(path); }));
  if (stream.Get() == nullptr) return CodeOfErrno(errno, Doing::kDirectory);
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(stream.Get());
    if (entry == nullptr) {
      if (errno == EINTR) continue;
      if (errno != 0) {
        Code code = CodeOfErrno(errno, Doing::kDirectory);
        names_.clear();
        return code;
      }
      break;
    }
    names_.emplace(entry->d_name);
  }
  kept_ = true;
  return 0;
}

const std::string* KeptEntries::Choose(std::string_view name) const {
  const std::string* chosen = nullptr;
  auto [first, last] = names_.equal_range(std::string(name));
  for (auto it = first; it != last; ++it) {
    if (*it == name) return &*it;
    if (chosen == nullptr || *it < *chosen) chosen = &*it;
  }
  return chosen;
}

std::vector<std::string> KeptEntries::Variants(std::string_view name) const {
  auto [first, last] = names_.equal_range(std::string(name));
  return {first, last};
}

void KeptEntries::Added(const std::string& directory, std::string_view name) {
  if (!kept_ || directory != directory_) return;
  auto [first, last] = names_.equal_range(std::string(name));
  for (auto it = first; it != last; ++it)
    if (*it == name) return;
  names_.emplace(name);
}

void KeptEntries::Removed(const std::string& directory, std::string_view name) {
  if (!kept_ || directory != directory_) return;
  auto [first, last] = names_.equal_range(std::string(name));
  for (auto it = first; it != last; ++it)
    if (*it == name) {
      names_.erase(it);
      return;
    }
}

void KeptEntries::Forget() {
  kept_ = false;
  directory_.clear();
  names_.clear();
}

}  // namespace host::posix
