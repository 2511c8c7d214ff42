// Times whole purges of a text directory as the directory grows: kalvex and
// listtrim, beside the purge a sysop would script and the floor that makes
// only the directory changes.
//
//   purge_bench --bin DIR --shell SCRIPT --root DIR [--runs N] [--shell-runs N]
//               [--sizes 10,1000,10000]
//
// --bin holds kalvex, listtrim and purge_floor; --root is the tmpfs folder the
// text directories are made in. Every run starts from the same directory
// contents, restored between runs and not timed. Prints Markdown: the medians
// of the runs, their ratios, and the file-system calls of one run of each
// under strace -c.
#include <fcntl.h>
#include <linux/magic.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Words = std::vector<std::string>;

bool Exists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the words as a command with every standard stream on /dev/null (or
// stdout to outPath); answers the wall time in milliseconds.
double Run(const Words& words, const std::string& outPath = "/dev/null") {
  std::vector<char*> argv;
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  auto start = std::chrono::steady_clock::now();
  int failed = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::runtime_error("cannot start " + words[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string command;
    for (const std::string& word : words) command += " " + word;
    throw std::runtime_error("failed:" + command);
  }
  return std::chrono::duration<double, std::milli>(end - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// ---- The text directories -------------------------------------------------------

struct Rumors {
  std::string base;       // "kalvex" or "KALVEX"
  std::string extension;  // "msg" or "MSG"
  std::string Member(int n) const { return base + std::to_string(n) + "." + extension; }
};

const Rumors kExact{"kalvex", "msg"};
const Rumors kUpper{"KALVEX", "MSG"};

void AddOtherFiles(const std::string& dir, int count) {
  char name[32];
  for (int i = 0; i < count; ++i) {
    (void)std::snprintf(name, sizeof name, "/note%05d.txt", i);
    Write(dir + name, "");
  }
}

// Puts the 256 members back under the case's names: a purge leaves the last
// one missing, and kalvex leaves the names it renames as it spells them.
void RestoreRumors(const std::string& dir, const Rumors& rumors) {
  for (int n = 0; n <= 255; ++n) {
    std::string want = dir + "/" + rumors.Member(n);
    if (Exists(want)) continue;
    std::string lower = dir + "/" + kExact.Member(n);
    if (Exists(lower)) {
      if (rename(lower.c_str(), want.c_str()) != 0) throw std::runtime_error("rename " + lower);
    } else {
      Write(want, "rumor " + std::to_string(n) + "\r\n");
    }
  }
}

// A purge of 0 to 255 deleted one member and kept the others.
void CheckRumorsPurged(const std::string& dir) {
  if (Exists(dir + "/" + kExact.Member(255)) || Exists(dir + "/" + kUpper.Member(255)) ||
      !(Exists(dir + "/" + kExact.Member(254)) || Exists(dir + "/" + kUpper.Member(254))))
    throw std::runtime_error("the purge in " + dir + " did not do its work");
}

std::string List() {
  std::string list;
  for (int i = 1; i <= 14; ++i) list += "one-liner number " + std::to_string(i) + "\r\n";
  return list;
}

void RestoreList(const std::string& dir) {
  Write(dir + "/ZORBAVEN.DAT", List());
  for (int n = 1; n <= 11; ++n) {
    std::string companion = dir + "/QUELTA" + std::to_string(n) + ".DAT";
    if (!Exists(companion)) Write(companion, "companion " + std::to_string(n) + "\r\n");
  }
}

void CheckListTrimmed(const std::string& dir) {
  if (ReadWhole(dir + "/ZORBAVEN.DAT") == List() || Exists(dir + "/QUELTA11.DAT"))
    throw std::runtime_error("listtrim in " + dir + " did not do its work");
}

// ---- strace -c ------------------------------------------------------------------

struct Calls {
  long total = 0;
  std::string table;  // strace's own summary
};

Calls CountCalls(const Words& words, const std::string& scratch) {
  const std::string out = scratch + "/strace-c";
  Words traced{"strace", "-f", "-qq", "-c", "-e", "trace=%file,%desc", "-o", out, "--"};
  traced.insert(traced.end(), words.begin(), words.end());
  Run(traced);
  Calls calls;
  calls.table = ReadWhole(out);
  std::istringstream lines(calls.table);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    if (!words.empty() && words.back() == "total" && words.size() >= 5)
      calls.total = std::stol(words[3]);
  }
  return calls;
}

// ---- The measurement ------------------------------------------------------------

struct Options {
  std::string bin;
  std::string shell;
  std::string root;
  int runs = 31;
  int shellRuns = 7;
  std::vector<int> sizes{10, 1000, 10000};
};

struct Cell {
  double kalvex = 0, shell = 0, floor = 0;
  Calls kalvexCalls, shellCalls, floorCalls;
};

Cell MeasurePurge(const Options& o, const std::string& dir, const Rumors& rumors) {
  const Words kalvex{o.bin + "/kalvex", dir, "0", "255"};
  const Words shell{o.shell, dir, "0", "255", rumors.base, rumors.extension};
  const Words floor{o.bin + "/purge_floor", dir, "0", "255", rumors.base, rumors.extension};
  auto timed = [&](const Words& words) {
    RestoreRumors(dir, rumors);
    double ms = Run(words);
    CheckRumorsPurged(dir);
    return ms;
  };
  std::vector<double> k, s, f;
  for (int i = 0; i < o.runs; ++i) {
    k.push_back(timed(kalvex));
    f.push_back(timed(floor));
    if (i < o.shellRuns) s.push_back(timed(shell));
  }
  Cell cell{Median(k), Median(s), Median(f), {}, {}, {}};
  RestoreRumors(dir, rumors);
  cell.kalvexCalls = CountCalls(kalvex, o.root);
  RestoreRumors(dir, rumors);
  cell.shellCalls = CountCalls(shell, o.root);
  RestoreRumors(dir, rumors);
  cell.floorCalls = CountCalls(floor, o.root);
  return cell;
}

struct ListCell {
  double listtrim = 0;
  Calls calls;
};

ListCell MeasureList(const Options& o, const std::string& dir) {
  const Words listtrim{o.bin + "/listtrim", dir};
  std::vector<double> t;
  for (int i = 0; i < o.runs; ++i) {
    RestoreList(dir);
    t.push_back(Run(listtrim));
    CheckListTrimmed(dir);
  }
  ListCell cell{Median(t), {}};
  RestoreList(dir);
  cell.calls = CountCalls(listtrim, o.root);
  return cell;
}

std::string FirstLineWith(const std::string& path, const std::string& key) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return line.substr(line.find(':') + 2);
  return "unknown";
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    std::string value = argv[i + 1];
    if (key == "--bin")
      o.bin = value;
    else if (key == "--shell")
      o.shell = value;
    else if (key == "--root")
      o.root = value;
    else if (key == "--runs")
      o.runs = std::stoi(value);
    else if (key == "--shell-runs")
      o.shellRuns = std::max(1, std::stoi(value));
    else if (key == "--sizes") {
      o.sizes.clear();
      std::istringstream list(value);
      for (std::string size; std::getline(list, size, ',');) o.sizes.push_back(std::stoi(size));
    } else {
      throw std::runtime_error("unknown option " + key);
    }
  }
  if (o.bin.empty() || o.shell.empty() || o.root.empty())
    throw std::runtime_error(
        "usage: purge_bench --bin DIR --shell SCRIPT --root DIR "
        "[--runs N] [--shell-runs N] [--sizes 10,1000,10000]");
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Options o = Parse(argc, argv);
    struct statfs system;
    if (statfs(o.root.c_str(), &system) != 0 || system.f_type != TMPFS_MAGIC)
      throw std::runtime_error(o.root + " is not on tmpfs");
    utsname host;
    uname(&host);
    std::printf(
        "Linux %s, %s, %ld processors; text directories on tmpfs. Medians of %d runs "
        "(the shell script: %d).\n\n",
        host.release, FirstLineWith("/proc/cpuinfo", "model name").c_str(),
        sysconf(_SC_NPROCESSORS_ONLN), o.runs, o.shellRuns);

    std::map<std::pair<int, bool>, Cell> purges;
    std::map<int, ListCell> lists;
    for (int size : o.sizes) {
      for (bool upper : {false, true}) {
        std::string dir = o.root + "/" + std::to_string(size) + (upper ? "-upper" : "-exact");
        mkdir(dir.c_str(), 0755);
        AddOtherFiles(dir, size);
        purges[{size, upper}] = MeasurePurge(o, dir, upper ? kUpper : kExact);
      }
      std::string dir = o.root + "/" + std::to_string(size) + "-list";
      mkdir(dir.c_str(), 0755);
      AddOtherFiles(dir, size);
      lists[size] = MeasureList(o, dir);
    }

    std::printf("### `kalvex DIR 0 255`: 256 rumors among other files\n\n");
    std::printf(
        "| other files | names | kalvex | shell loop | floor | shell / kalvex | "
        "kalvex / floor | calls: kalvex | shell | floor |\n");
    std::printf("|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const auto& [key, c] : purges)
      std::printf("| %d | %s | %.2f ms | %.1f ms | %.2f ms | %.0f | %.2f | %ld | %ld | %ld |\n",
                  key.first, key.second ? "upper case" : "exact", c.kalvex, c.shell, c.floor,
                  c.shell / c.kalvex, c.kalvex / c.floor, c.kalvexCalls.total, c.shellCalls.total,
                  c.floorCalls.total);

    std::printf(
        "\n### `listtrim DIR`: a full list and its 11 companion files among other "
        "files\n\n");
    std::printf("| other files | listtrim | calls |\n|---:|---:|---:|\n");
    for (const auto& [size, c] : lists)
      std::printf("| %d | %.2f ms | %ld |\n", size, c.listtrim, c.calls.total);

    std::printf("\n### Targets\n\n");
    for (const auto& [key, c] : purges) {
      const char* names = key.second ? "upper case" : "exact";
      double ratio = c.shell / c.kalvex;
      bool met = key.first <= 1000 ? ratio >= 100 : ratio > 1;
      std::printf("- among %d, %s: %.0f times faster than the shell loop (target %s): %s\n",
                  key.first, names, ratio, key.first <= 1000 ? "100" : "ahead",
                  met ? "met" : "NOT MET");
      if (key.first == 10)
        std::printf("- among 10, %s: %.2f times the floor (target at most 2): %s\n", names,
                    c.kalvex / c.floor, c.kalvex / c.floor <= 2 ? "met" : "NOT MET");
    }

    std::printf("\n### File-system calls of one run (`strace -f -c -e trace=%%file,%%desc`)\n");
    for (const auto& [key, c] : purges) {
      if (key.first != o.sizes.back()) continue;
      std::printf("\nkalvex among %d, %s names:\n\n```\n%s```\n", key.first,
                  key.second ? "upper-case" : "exact", c.kalvexCalls.table.c_str());
    }
    const Cell& smallest = purges.begin()->second;
    std::printf("\nthe floor among %d:\n\n```\n%s```\n", o.sizes.front(),
                smallest.floorCalls.table.c_str());
    std::printf("\nlisttrim among %d:\n\n```\n%s```\n", o.sizes.back(),
                lists.rbegin()->second.calls.table.c_str());
  } catch (const std::exception& e) {
    (void)std::fprintf(stderr, "purge_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
