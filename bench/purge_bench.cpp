// Times whole purges of a text directory as the directory grows: kalvex and
// listtrim, beside the purge a sysop would script and two floors, one that
// makes only the directory changes and one that reads the directory once
// first (listtrim's own: a read before the temporary is made and one before
// the list is deleted, then the new list and the companions' moves).
//
//   purge_bench --bin DIR --shell SCRIPT --root DIR [--runs N] [--shell-runs N]
//               [--sizes 10,100,1000,10000,100000] [--burst-runs N] [--data FILE]
//               [--targets FILE] [--before DIR]
//
// --bin holds kalvex, listtrim, purge_floor, purge_floor_read and
// purge_floor_list; --before, another build's kalvex and listtrim, timed in
// turn with the others; --root is the tmpfs folder the text directories are
// made in. Every run starts from the
// same directory contents, restored between runs and not timed. Prints
// Markdown: the medians of the runs, their ratios (each the median of the
// ratios of two runs timed in the same round), a series of back-to-back
// purges, and the system calls of one run of each under strace -f -c.
// --data writes the medians as columns for a plot; --targets writes the
// targets' rows (target, result, met) there instead of printing them.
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
#include <utility>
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

// The median of the ratios of runs timed in the same round: two runs side by
// side share what the machine does meanwhile, which a ratio of two medians of
// the whole series does not cancel.
double MedianRatio(const std::vector<double>& times, const std::vector<double>& of) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < times.size() && i < of.size(); ++i)
    ratios.push_back(times[i] / of[i]);
  return ratios.empty() ? 0 : Median(ratios);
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

// Every system call of one run, of the program and of any it starts.
Calls CountCalls(const Words& words, const std::string& scratch) {
  const std::string out = scratch + "/strace-c";
  Words traced{"strace", "-f", "-qq", "-c", "-o", out, "--"};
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
  std::vector<int> sizes{10, 100, 1000, 10000, 100000};
  int burstRuns = 50;
  std::string data;
  std::string targets;
  std::string before;
};

struct Cell {
  double kalvex = 0, shell = 0, floor = 0, floorRead = 0, before = 0;
  // Medians of the ratios within a round: kalvex to the floor and to the read
  // floor, and the build before to the read floor.
  double toFloor = 0, toRead = 0, beforeToRead = 0;
  Calls kalvexCalls, shellCalls, floorCalls, floorReadCalls;
};

struct Subjects {
  Words kalvex, shell, floor, floorRead;
};

Subjects PurgeCommands(const Options& o, const std::string& dir, const Rumors& rumors) {
  return {{o.bin + "/kalvex", dir, "0", "255"},
          {o.shell, dir, "0", "255", rumors.base, rumors.extension},
          {o.bin + "/purge_floor", dir, "0", "255", rumors.base, rumors.extension},
          {o.bin + "/purge_floor_read", dir, "0", "255", rumors.base, rumors.extension}};
}

double TimedPurge(const Words& words, const std::string& dir, const Rumors& rumors) {
  RestoreRumors(dir, rumors);
  double ms = Run(words);
  CheckRumorsPurged(dir);
  return ms;
}

// Each command timed in a series, and where its times go.
using Timings = std::vector<std::pair<const Words*, std::vector<double>*>>;

// Runs each subject once per round, the order turned by one place each
// round: a run is a little faster after one that left the system warm for it
// (its pages freed just before), so no subject may always follow the same one.
template <typename Timed>
void InTurn(int rounds, const Timings& subjects, Timed timed) {
  for (int round = 0; round < rounds; ++round)
    for (std::size_t i = 0; i < subjects.size(); ++i) {
      auto [words, times] = subjects[(i + static_cast<std::size_t>(round)) % subjects.size()];
      times->push_back(timed(*words));
    }
}

Cell MeasurePurge(const Options& o, const std::string& dir, const Rumors& rumors) {
  const Subjects run = PurgeCommands(o, dir, rumors);
  const Words before{o.before + "/kalvex", dir, "0", "255"};
  std::vector<double> k, s, f, r, b;
  Timings subjects{{&run.kalvex, &k}, {&run.floor, &f}, {&run.floorRead, &r}};
  if (!o.before.empty()) subjects.emplace_back(&before, &b);
  InTurn(o.runs, subjects, [&](const Words& words) { return TimedPurge(words, dir, rumors); });
  for (int i = 0; i < o.shellRuns; ++i) s.push_back(TimedPurge(run.shell, dir, rumors));
  Cell cell;
  cell.kalvex = Median(k);
  cell.shell = Median(s);
  cell.floor = Median(f);
  cell.floorRead = Median(r);
  cell.before = b.empty() ? 0 : Median(b);
  cell.toFloor = MedianRatio(k, f);
  cell.toRead = MedianRatio(k, r);
  cell.beforeToRead = MedianRatio(b, r);
  auto count = [&](const Words& words) {
    RestoreRumors(dir, rumors);
    return CountCalls(words, o.root);
  };
  cell.kalvexCalls = count(run.kalvex);
  cell.shellCalls = count(run.shell);
  cell.floorCalls = count(run.floor);
  cell.floorReadCalls = count(run.floorRead);
  return cell;
}

// Runs one after the other with nothing between them but putting the
// directory back (a file written, for exact names): what a tail costs.
struct Burst {
  double median = 0, slowest = 0;
};

Burst MeasureBurst(const Options& o, const Words& words, const std::string& dir) {
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(o.burstRuns));
  for (int i = 0; i < o.burstRuns; ++i) times.push_back(TimedPurge(words, dir, kExact));
  return {Median(times), *std::max_element(times.begin(), times.end())};
}

struct ListCell {
  double listtrim = 0, floor = 0, before = 0;
  double toFloor = 0, beforeToFloor = 0;  // medians of the ratios within a round
  Calls calls, floorCalls;
};

double TimedTrim(const Words& words, const std::string& dir) {
  RestoreList(dir);
  double ms = Run(words);
  CheckListTrimmed(dir);
  return ms;
}

ListCell MeasureList(const Options& o, const std::string& dir) {
  const Words listtrim{o.bin + "/listtrim", dir};
  const Words floor{o.bin + "/purge_floor_list", dir};
  const Words before{o.before + "/listtrim", dir};
  std::vector<double> t, f, b;
  Timings subjects{{&listtrim, &t}, {&floor, &f}};
  if (!o.before.empty()) subjects.emplace_back(&before, &b);
  InTurn(o.runs, subjects, [&](const Words& words) { return TimedTrim(words, dir); });
  ListCell cell;
  cell.listtrim = Median(t);
  cell.floor = Median(f);
  cell.before = b.empty() ? 0 : Median(b);
  cell.toFloor = MedianRatio(t, f);
  cell.beforeToFloor = MedianRatio(b, f);
  RestoreList(dir);
  cell.calls = CountCalls(listtrim, o.root);
  RestoreList(dir);
  cell.floorCalls = CountCalls(floor, o.root);
  return cell;
}

std::string FirstLineWith(const std::string& path, const std::string& key) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return line.substr(line.find(':') + 2);
  return "unknown";
}

std::vector<int> ParseSizes(const std::string& value) {
  std::vector<int> sizes;
  std::istringstream list(value);
  for (std::string size; std::getline(list, size, ',');) sizes.push_back(std::stoi(size));
  std::sort(sizes.begin(), sizes.end());
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
  if (sizes.empty()) throw std::runtime_error("--sizes names no size");
  return sizes;
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; i += 2) {
    std::string key = argv[i];
    if (i + 1 >= argc) throw std::runtime_error("option " + key + " lacks its value");
    std::string value = argv[i + 1];
    if (key == "--bin")
      o.bin = value;
    else if (key == "--shell")
      o.shell = value;
    else if (key == "--root")
      o.root = value;
    else if (key == "--runs")
      o.runs = std::max(1, std::stoi(value));
    else if (key == "--shell-runs")
      o.shellRuns = std::max(1, std::stoi(value));
    else if (key == "--sizes")
      o.sizes = ParseSizes(value);
    else if (key == "--burst-runs")
      o.burstRuns = std::max(2, std::stoi(value));
    else if (key == "--data")
      o.data = value;
    else if (key == "--targets")
      o.targets = value;
    else if (key == "--before")
      o.before = value;
    else
      throw std::runtime_error("unknown option " + key);
  }
  if (o.bin.empty() || o.shell.empty() || o.root.empty())
    throw std::runtime_error(
        "usage: purge_bench --bin DIR --shell SCRIPT --root DIR [--runs N] [--shell-runs N] "
        "[--sizes 10,100,1000,10000,100000] [--burst-runs N] [--data FILE] [--targets FILE] "
        "[--before DIR]");
  return o;
}

std::string Thousands(long n) {
  const std::string digits = std::to_string(n);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

std::string Format(const char* format, double value) {
  char text[64];
  (void)std::snprintf(text, sizeof text, format, value);
  return text;
}

struct Target {
  std::string what, result;
  bool met;
};

void WriteTargets(const std::vector<Target>& targets, std::FILE* out) {
  for (const Target& t : targets)
    (void)std::fprintf(out, "| %s | %s | %s |\n", t.what.c_str(), t.result.c_str(),
                       t.met ? "met" : "**not met**");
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
        "(the shell script: %d), timed in turn; a ratio is the median of the ratios of the runs "
        "timed in the same round.\n\n",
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
    constexpr int kBurstSize = 1000;
    const std::string burstDir = o.root + "/burst";
    mkdir(burstDir.c_str(), 0755);
    AddOtherFiles(burstDir, kBurstSize);
    const Subjects burstRun = PurgeCommands(o, burstDir, kExact);
    const Burst burst = MeasureBurst(o, burstRun.kalvex, burstDir);
    const Burst burstFloor = MeasureBurst(o, burstRun.floor, burstDir);

    std::printf("### `kalvex DIR 0 255`: 256 rumors among other files\n\n");
    std::printf(
        "The floor makes only the purge's `unlink` and 255 `renameat2` calls and syncs the "
        "directory (`fsync`), as kalvex does; the read floor first reads the directory's entries "
        "once (`getdents64`). Calls: every system call of one run (`strace -f -c`).\n\n");
    std::printf(
        "| other files | names | kalvex | shell loop | floor | read floor | shell / kalvex | "
        "kalvex / floor | kalvex / read floor | calls: kalvex | shell | floor | read floor |\n");
    std::printf("|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const auto& [key, c] : purges)
      std::printf(
          "| %s | %s | %.2f ms | %.1f ms | %.2f ms | %.2f ms | %.0f | %.2f | %.2f | %ld | %ld | "
          "%ld | %ld |\n",
          Thousands(key.first).c_str(), key.second ? "upper case" : "exact", c.kalvex, c.shell,
          c.floor, c.floorRead, c.shell / c.kalvex, c.toFloor, c.toRead, c.kalvexCalls.total,
          c.shellCalls.total, c.floorCalls.total, c.floorReadCalls.total);
    if (!o.before.empty()) {
      std::printf(
          "\nBeside them, in turn, the build given with `--before`:\n\n"
          "| other files | names | before | kalvex | before / read floor | kalvex / read floor "
          "|\n|---:|---|---:|---:|---:|---:|\n");
      for (const auto& [key, c] : purges)
        std::printf("| %s | %s | %.2f ms | %.2f ms | %.2f | %.2f |\n", Thousands(key.first).c_str(),
                    key.second ? "upper case" : "exact", c.before, c.kalvex, c.beforeToRead,
                    c.toRead);
    }

    std::printf(
        "\n### %d back-to-back purges among %s other files, exact names\n\n"
        "| run | median | slowest | slowest / median |\n|---|---:|---:|---:|\n"
        "| kalvex | %.2f ms | %.2f ms | %.2f |\n| the floor | %.2f ms | %.2f ms | %.2f |\n",
        o.burstRuns, Thousands(kBurstSize).c_str(), burst.median, burst.slowest,
        burst.slowest / burst.median, burstFloor.median, burstFloor.slowest,
        burstFloor.slowest / burstFloor.median);

    std::printf(
        "\n### `listtrim DIR`: a full list and its 11 companion files among other "
        "files\n\n");
    std::printf(
        "Its floor reads the directory's entries before it makes the temporary and again right "
        "before it deletes the list, as listtrim must to see every spelling of both, and "
        "otherwise only writes the new list (synchronised), puts it in the list's place, "
        "moves the companions and syncs the directory.\n\n");
    if (o.before.empty()) {
      std::printf(
          "| other files | listtrim | floor | listtrim / floor | calls: listtrim | floor "
          "|\n|---:|---:|---:|---:|---:|---:|\n");
      for (const auto& [size, c] : lists)
        std::printf("| %s | %.2f ms | %.2f ms | %.2f | %ld | %ld |\n", Thousands(size).c_str(),
                    c.listtrim, c.floor, c.toFloor, c.calls.total, c.floorCalls.total);
    } else {
      std::printf(
          "| other files | listtrim | floor | before | listtrim / floor | before / floor | "
          "calls: listtrim | floor |\n|---:|---:|---:|---:|---:|---:|---:|---:|\n");
      for (const auto& [size, c] : lists)
        std::printf("| %s | %.2f ms | %.2f ms | %.2f ms | %.2f | %.2f | %ld | %ld |\n",
                    Thousands(size).c_str(), c.listtrim, c.floor, c.before, c.toFloor,
                    c.beforeToFloor, c.calls.total, c.floorCalls.total);
    }

    std::vector<Target> targets;
    for (const auto& [key, c] : purges) {
      const std::string among =
          "among " + Thousands(key.first) + ", " + (key.second ? "upper case" : "exact") + ": ";
      if (key.first == 10 || key.first == 1000) {
        double faster = c.shell / c.kalvex;
        targets.push_back({among + "at least 100 times faster than the shell loop",
                           Format("%.0f times", faster), faster >= 100});
        double floor = c.toFloor;
        targets.push_back(
            {among + "within 1.3 times the floor", Format("%.3f times", floor), floor <= 1.3});
      }
      if (key.first == 10000 || key.first == 100000) {
        double floor = c.toRead;
        targets.push_back({among + "within 1.15 times the read floor", Format("%.3f times", floor),
                           floor <= 1.15});
      }
      if (key.first == 1000)
        targets.push_back({among + "at most 395 system calls",
                           Format("%.0f calls", static_cast<double>(c.kalvexCalls.total)),
                           c.kalvexCalls.total <= 395});
    }
    for (const auto& [size, c] : lists)
      if (size == 10000 || size == 100000) {
        double floor = c.toFloor;
        targets.push_back({"listtrim among " + Thousands(size) + ": within 1.15 times its floor",
                           Format("%.3f times", floor), floor <= 1.15});
      }
    targets.push_back({std::to_string(o.burstRuns) + " back-to-back purges among " +
                           Thousands(kBurstSize) + ": the slowest at most 2 times the median",
                       Format("%.3f times", burst.slowest / burst.median),
                       burst.slowest / burst.median <= 2});
    if (o.targets.empty()) {
      std::printf("\n### Targets\n\n| target | result | |\n|---|---:|---|\n");
      WriteTargets(targets, stdout);
    } else {
      std::FILE* out = std::fopen(o.targets.c_str(), "w");
      if (out == nullptr) throw std::runtime_error("cannot write " + o.targets);
      WriteTargets(targets, out);
      if (std::fclose(out) != 0) throw std::runtime_error("cannot write " + o.targets);
    }

    if (!o.data.empty()) {
      std::ofstream data(o.data, std::ios::trunc);
      data << "# other files; then kalvex, shell loop, floor, read floor in ms, exact names;"
              " the same, upper case\n";
      for (int size : o.sizes) {
        data << size;
        for (bool upper : {false, true}) {
          const Cell& c = purges[{size, upper}];
          data << ' ' << c.kalvex << ' ' << c.shell << ' ' << c.floor << ' ' << c.floorRead;
        }
        data << '\n';
      }
      if (!data.flush()) throw std::runtime_error("cannot write " + o.data);
    }

    std::printf("\n### System calls of one run (`strace -f -c`)\n");
    auto table = [](const char* what, const Calls& calls) {
      std::printf("\n%s:\n\n```\n%s```\n", what, calls.table.c_str());
    };
    const int largest = o.sizes.back();
    const std::string amongLargest = " among " + Thousands(largest);
    for (bool upper : {false, true}) {
      auto at = purges.find({1000, upper});
      if (at != purges.end())
        table(upper ? "kalvex among 1,000, upper-case names" : "kalvex among 1,000, exact names",
              at->second.kalvexCalls);
    }
    if (largest != 1000)
      table(("kalvex" + amongLargest + ", upper-case names").c_str(),
            purges[{largest, true}].kalvexCalls);
    table(("the read floor" + amongLargest).c_str(), purges[{largest, false}].floorReadCalls);
    table(("listtrim" + amongLargest).c_str(), lists[largest].calls);
  } catch (const std::exception& e) {
    (void)std::fprintf(stderr, "purge_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
