// What a dry run must leave and say: every entry's facts before and after,
// and its plan turned into the tense of the record a real run keeps.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <map>
#include <sstream>
#include <string>

namespace testing_support {

// Every entry below path (and path itself, "."), with its kind, mode, size,
// owners, modification and change times and bytes: whatever a change of any
// kind would alter. The access time is left out: reading may move it.
inline void CollectFacts(const std::string& root, const std::string& relative,
                         std::map<std::string, std::string>& out) {
  const std::string path = relative.empty() ? root : root + "/" + relative;
  struct stat status;
#ifdef _WIN32
  if (stat(path.c_str(), &status) != 0) return;
#else
  if (lstat(path.c_str(), &status) != 0) return;
#endif
  std::ostringstream facts;
  facts << std::oct << status.st_mode << std::dec << ' ' << status.st_size << ' ' << status.st_uid
        << ':' << status.st_gid << ' ' << status.st_mtime << ' ' << status.st_ctime;
#ifndef _WIN32
  facts << ' ' << status.st_mtim.tv_nsec << ' ' << status.st_ctim.tv_nsec;
#endif
  if (S_ISREG(status.st_mode)) {
    std::ostringstream bytes;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
      char buffer[512];
      for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        bytes.write(buffer, static_cast<std::streamsize>(got));
      (void)std::fclose(file);  // only read
    }
    facts << ' ' << bytes.str();
  }
  out[relative.empty() ? "." : relative] = facts.str();
  if (!S_ISDIR(status.st_mode)) return;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    CollectFacts(root, relative.empty() ? name : relative + "/" + name, out);
  }
  closedir(dir);
}

inline std::map<std::string, std::string> EntryFacts(const std::string& root) {
  std::map<std::string, std::string> facts;
  CollectFacts(root, "", facts);
  return facts;
}

// A dry run's standard output as the record of the real run would put it:
// "would remove" as "removed" and so on, and without the plan's closing
// line for a run that meets nothing in its way.
inline std::string InRecordTense(const std::string& plan) {
  static const std::pair<std::string, std::string> kTenses[] = {
      {"would remove ", "removed "},
      {"would rename ", "renamed "},
      {"would drop ", "dropped "},
      {"would replace ", "replaced "},
  };
  std::string out;
  std::istringstream in(plan);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("would end with 0", 0) == 0) continue;
    for (const auto& [planned, done] : kTenses)
      if (line.rfind(planned, 0) == 0) line = done + line.substr(planned.size());
    out += line + '\n';
  }
  return out;
}

}  // namespace testing_support
