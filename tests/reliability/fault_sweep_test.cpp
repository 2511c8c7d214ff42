// The fault sweep and the crash sweep.
//
// For a few representative runs of each program, every file-system call the
// run makes is found with strace. Then, for each call in turn, the run is made
// again with that one call failing with EIO, with ENOSPC and with EACCES, and
// once more killed (SIGKILL) just as it makes that call. After each run:
// - a failed call ends the run with the report line and exit code of its step:
//   the step's check location, and the code the errno gives for the kind of
//   call (EIO 162; EACCES 5; ENOSPC 101 on a read, write, flush or close of
//   an open file, 5 on a name or directory operation); only calls whose
//   answer the run does not need (closing a descriptor, opening the terminal,
//   holding the directory) may fail without effect, and then the run must end
//   exactly as without the fault;
// - the directory holds what the failure table allows for a run stopped in
//   that step, for the failed runs and the killed ones alike;
// - nothing is lost: every rumor and companion file's bytes exist exactly once
//   (the one the run deletes at most once), and the list exists whole, as the
//   old list or as the complete new one under the list's or the temporary's
//   name.
// The figures are printed; any violation fails the test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/reliability/line_rules.h"
#include "tests/reliability/traced_run.h"
#include "tests/support/run_program.h"

namespace {

using testing_support::ProgramPath;
using testing_support::TempDir;
using traced_run::Call;
using Listing = std::map<std::string, std::string>;

// ---- Names, as the programs' platform matches them -----------------------------

char Folded(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Folded(a[i]) != Folded(b[i])) return false;
  return true;
}

// The entry a name reaches: the exact name, else the case variant first in
// byte order; empty when there is none.
std::string Reached(const Listing& dir, const std::string& name) {
  if (dir.count(name) != 0) return name;
  for (const auto& [entry, bytes] : dir)  // a map runs in byte order
    if (SameIgnoringCase(entry, name)) return entry;
  return "";
}

// The run's changes. Each answers the name it freed: a rename onto a case
// variant of the name the step before freed takes that name's spelling.
std::string Erase(Listing& dir, const std::string& name) {
  std::string freed = Reached(dir, name);
  dir.erase(freed);
  return freed;
}

std::string Rename(Listing& dir, const std::string& from, const std::string& to,
                   const std::string& freedBefore) {
  std::string source = Reached(dir, from);
  std::string bytes = dir.at(source);
  dir.erase(source);
  dir[SameIgnoringCase(freedBefore, to) ? freedBefore : to] = bytes;
  return source;
}

// ---- What a run may leave -------------------------------------------------------

// A file whose bytes a step may leave unfinished: any beginning of whole,
// and perhaps no file at all.
struct Loose {
  std::string name;
  std::string whole;
  bool mayBeAbsent = false;
};

// A directory's allowed contents: exactly fixed, but for the loose files.
struct State {
  Listing fixed;
  std::vector<Loose> loose;
};

State Exactly(const Listing& dir) { return {dir, {}}; }

bool Allows(const State& state, const Listing& dir) {
  Listing rest = dir;
  Listing fixed = state.fixed;
  for (const Loose& loose : state.loose) {
    fixed.erase(loose.name);
    auto it = rest.find(loose.name);
    if (it == rest.end()) {
      if (!loose.mayBeAbsent) return false;
      continue;
    }
    if (it->second.size() > loose.whole.size() ||
        loose.whole.compare(0, it->second.size(), it->second) != 0)
      return false;
    rest.erase(it);
  }
  return rest == fixed;
}

// One step of a run: where its failures are reported and what the directory
// holds while the run is in it.
struct Step {
  std::string what;
  std::vector<FailureLocation> sites;  // empty: a failure here must change nothing
  State state;
  // The file the step's own calls name (matched without regard to case);
  // kDirectoryFile for the change of directory, kHold for the hold; empty for
  // a step recognised by its descriptors alone.
  std::string file;
};

const char* const kDirectoryFile = "<the text directory>";
const char* const kHoldFile = "<the hold>";
const char* const kSyncFile = "<the directory's sync>";

// What must never be lost.
struct Keep {
  std::vector<std::string> once;        // bytes that must exist exactly once
  std::vector<std::string> atMostOnce;  // what the run deletes on purpose
  std::string oldList;                  // listtrim: the list before and after
  std::string newList;
};

std::string Lost(const Keep& keep, const Listing& dir) {
  auto count = [&](const std::string& bytes) {
    int n = 0;
    for (const auto& [name, content] : dir) n += content == bytes;
    return n;
  };
  for (const std::string& bytes : keep.once)
    if (int n = count(bytes); n != 1) return "a file's bytes exist " + std::to_string(n) + " times";
  for (const std::string& bytes : keep.atMostOnce)
    if (count(bytes) > 1) return "the deleted file's bytes exist twice";
  if (!keep.oldList.empty()) {
    bool whole = false;
    for (const auto& [name, content] : dir) {
      if (SameIgnoringCase(name, "ZORBAVEN.DAT") && content == keep.oldList) whole = true;
      if ((SameIgnoringCase(name, "ZORBAVEN.DAT") || SameIgnoringCase(name, "ZORBAVEN.TMP")) &&
          content == keep.newList)
        whole = true;
    }
    if (!whole) return "the list is lost: neither the old list nor the whole new one is there";
  }
  return "";
}

// Which step a call of the run belongs to; sites, when given, narrow the
// step's own (the line a read or write serves).
struct Label {
  std::size_t step = 0;
  std::vector<FailureLocation> sites;
  bool transfer = false;  // a read, write, flush or close of an open file
};

// A call on a descriptor that names no file: the step it belongs to, and the
// sites of the line it serves, as the plan knows them (nothing: the step in
// progress). A read or write of the list or the temporary, say.
struct OnDescriptor {
  bool known = false;
  Label label;
};
using DescriptorRule = std::function<OnDescriptor(const Call&, std::size_t step)>;

struct Plan {
  std::vector<Step> steps;
  State end;
  Keep keep;
  DescriptorRule onDescriptor = [](const Call&, std::size_t) { return OnDescriptor{}; };
  // Told of every call that names a file, with its step: which descriptor
  // it opened. reset forgets what it was told, before a trace is labelled.
  std::function<void(const Call&, std::size_t)> noteOpened = [](const Call&, std::size_t) {};
  std::function<void()> reset = [] {};
};

// ---- Which step a call belongs to -------------------------------------------------
//
// A call is labelled by its name and the file it reaches, never by where the
// host happens to make it among a step's calls:
// - a call that names a file belongs to the first step, from the one in
//   progress on, whose file that is (the directory's own path and the look at
//   its permission: the change of directory);
// - the lock and the descriptor it is taken on: the hold;
// - a descriptor of "." that is synced, its sync and its close: the
//   directory's sync at the end of the run;
// - a look at the directory's entries (a descriptor of "." that is read)
//   serves the step of the next call that names a file;
// - any other call on a descriptor: as the plan's rule says, else the step in
//   progress.

// The directory's own path in a trace, so that traces of runs in different
// directories compare.
std::string Normalized(const std::string& text, const std::string& directory) {
  return text == directory ? std::string(kDirectoryFile) : text;
}

std::vector<Label> LabelCalls(const Plan& plan, const std::vector<Call>& calls,
                              const std::vector<std::size_t>& run, const std::string& directory) {
  plan.reset();
  auto isDot = [](const Call& call) {
    return call.name == "openat" && !call.strings.empty() && call.strings[0] == ".";
  };
  // What a descriptor opened on "." at position p is used for, up to its
  // close: "hold", "sync" or "entries". Descriptor numbers are used again,
  // so each opening is followed on its own.
  auto dotUse = [&](std::size_t p, int fd) -> std::string {
    for (std::size_t q = p + 1; q < run.size(); ++q) {
      const Call& later = calls[run[q]];
      if (later.fd != fd || !later.strings.empty()) continue;
      if (later.name == "flock") return "hold";
      if (later.name == "fsync") return "sync";
      if (later.name == "close") break;
    }
    return "entries";
  };
  std::map<int, bool> syncOpen;  // the descriptor of the directory's sync
  // Where a named call belongs, from step on; steps.size() when nowhere.
  auto stepOfFile = [&](const std::string& file, std::size_t step) {
    for (std::size_t s = step; s < plan.steps.size(); ++s) {
      const std::string& own = plan.steps[s].file;
      if (!own.empty() && own == file) return s;
      if (!own.empty() && own != kDirectoryFile && own != kHoldFile && file.size() == own.size()) {
        bool same = true;
        for (std::size_t i = 0; i < own.size(); ++i)
          same = same && Folded(own[i]) == Folded(file[i]);
        if (same) return s;
      }
    }
    return plan.steps.size();
  };
  std::vector<Label> labels(run.size());
  std::vector<bool> servesNext(run.size(), false);
  std::map<int, bool> entriesOpen;  // a look at the entries in progress, by descriptor
  std::size_t step = 0;
  for (std::size_t p = 0; p < run.size(); ++p) {
    const Call& call = calls[run[p]];
    std::string named;
    if (!call.strings.empty()) named = Normalized(call.strings[0], directory);
    bool dot = isDot(call) || (named.empty() && call.fd >= 0 && entriesOpen.count(call.fd) != 0);
    if (call.name.rfind("faccessat", 0) == 0) named = kDirectoryFile;
    if (call.name == "flock") named = kHoldFile;
    if (isDot(call) && call.finished && call.result >= 0) {
      int fd = static_cast<int>(call.result);
      const std::string use = dotUse(p, fd);
      if (use == "hold") {
        named = kHoldFile;
        dot = false;
      } else if (use == "sync") {
        named = kSyncFile;
        dot = false;
        syncOpen[fd] = true;
      } else {
        entriesOpen[fd] = true;
      }
    }
    if (named.empty() && call.fd >= 0 && syncOpen.count(call.fd) != 0) {
      // The sync itself is a flush of what the directory holds: a transfer.
      if (std::size_t s = stepOfFile(kSyncFile, step); s < plan.steps.size()) step = s;
      labels[p] = {step, {}, call.name == "fsync"};
      if (call.name == "close") syncOpen.erase(call.fd);
      continue;
    }
    if (dot && named != kHoldFile) {
      servesNext[p] = true;
      if (call.name == "close") entriesOpen.erase(call.fd);
      continue;
    }
    if (!named.empty() && named != "" && named != ".") {
      if (std::size_t s = stepOfFile(named, step); s < plan.steps.size()) step = s;
      labels[p] = {step, {}, false};
      plan.noteOpened(call, step);
      continue;
    }
    OnDescriptor rule = plan.onDescriptor(call, step);
    if (rule.known) {
      step = std::max(step, rule.label.step);
      labels[p] = rule.label;
    } else {
      labels[p] = {step, {}, false};
    }
  }
  // A look at the entries serves the step of the next labelled call.
  std::size_t next = step;
  for (std::size_t p = run.size(); p-- > 0;) {
    if (servesNext[p]) {
      labels[p] = {next, {}, false};
    } else {
      next = labels[p].step;
    }
  }
  return labels;
}

// ---- kalvex ---------------------------------------------------------------------

std::string Member(unsigned n) { return "kalvex" + std::to_string(n) + ".msg"; }

// kalvex <dir> from to, on a directory holding files.
Plan KalvexPlan(const Listing& files, unsigned from, unsigned to) {
  Plan plan;
  Listing dir = files;
  plan.steps.push_back({"console start", {}, Exactly(dir), ""});
  plan.steps.push_back({"change directory", {site::kChangeDir}, Exactly(dir), kDirectoryFile});
  plan.steps.push_back({"delete " + Member(from), {site::kEraseFile}, Exactly(dir), Member(from)});
  std::string doomed = dir.at(Reached(dir, Member(from)));
  std::string freed = Erase(dir, Member(from));
  for (unsigned n = from + 1; n <= to; ++n) {
    plan.steps.push_back({"rename " + Member(n), {site::kRenameFile}, Exactly(dir), Member(n)});
    freed = Rename(dir, Member(n), Member(n - 1), freed);
  }
  plan.steps.push_back({"sync the directory", {site::kCommitDirectory}, Exactly(dir), kSyncFile});
  plan.end = Exactly(dir);
  for (const auto& [name, bytes] : files)
    (bytes == doomed ? plan.keep.atMostOnce : plan.keep.once).push_back(bytes);
  return plan;
}

// ---- listtrim -------------------------------------------------------------------

std::string Companion(int n) { return "QUELTA" + std::to_string(n) + ".DAT"; }

// Check locations of listtrim's text-file steps.
const FailureLocation kReadSite[3] = {site::kReadFirstLine, site::kReadDroppedLine,
                                      site::kReadCarriedLine};  // line 1, 2, 3..12
const FailureLocation kWriteSite[2] = {site::kWriteFirstLine,
                                       site::kWriteCarriedLine};  // new line 1, 2..11

Plan ListtrimPlan(const Listing& files) {
  Plan plan;
  const std::string listName = Reached(files, "ZORBAVEN.DAT");
  const std::string& oldList = files.at(listName);
  const std::vector<line_rules::Line> lines = line_rules::FirstLines(oldList, 12);
  std::vector<std::string> kept{lines[0].text};
  for (std::size_t i = 2; i < 12; ++i) kept.push_back(lines[i].text);
  const std::string newList = line_rules::Written(kept);
  // Every leftover variant of the temporary is removed, and the temporary
  // created afresh under the name the program gives it.
  const std::string temporary = "zoRbaven.tmp";

  Listing dir = files;
  enum : std::size_t {
    kChangeDir,
    kHold,
    kOpenList,
    kCreateTemporary,
    kCopy,
    kCloseTemporary,
    kCloseList,
    kEraseList,
    kRenameTemporary,
    kEraseFirst,
    kRenameFirst
  };
  plan.steps.push_back({"change directory", {site::kChangeDir}, Exactly(dir), kDirectoryFile});
  plan.steps.push_back({"hold the directory", {}, Exactly(dir), kHoldFile});
  plan.steps.push_back({"open the list", {site::kOpenList}, Exactly(dir), "ZORBAVEN.DAT"});
  {
    State creating = Exactly(dir);
    for (const auto& [name, bytes] : files)
      if (SameIgnoringCase(name, temporary)) creating.loose.push_back({name, bytes, true});
    creating.loose.push_back({temporary, "", true});
    plan.steps.push_back(
        {"create the temporary", {site::kCreateTemporary}, creating, "ZORBAVEN.TMP"});
    while (!Reached(dir, temporary).empty()) dir.erase(Reached(dir, temporary));
  }
  dir[temporary] = "";
  plan.steps.push_back({"copy the lines",
                        {kReadSite[0], kWriteSite[0], kReadSite[1], kReadSite[2], kWriteSite[1]},
                        {dir, {{temporary, newList}}},
                        ""});
  plan.steps.push_back(
      {"close the temporary", {site::kCloseTemporary}, {dir, {{temporary, newList}}}, ""});
  dir[temporary] = newList;
  plan.steps.push_back({"close the list", {site::kCloseList}, Exactly(dir), ""});
  plan.steps.push_back({"delete the list", {site::kEraseFile}, Exactly(dir), "ZORBAVEN.DAT"});
  std::string freed = Erase(dir, "ZORBAVEN.DAT");
  plan.steps.push_back({"rename the temporary", {site::kRenameFile}, Exactly(dir), "ZORBAVEN.TMP"});
  Rename(dir, "ZORBAVEN.TMP", "ZORBAVEN.DAT", freed);
  plan.steps.push_back({"delete " + Companion(1), {site::kEraseFile}, Exactly(dir), Companion(1)});
  freed = Erase(dir, Companion(1));
  for (int n = 2; n <= 11; ++n) {
    plan.steps.push_back(
        {"rename " + Companion(n), {site::kRenameFile}, Exactly(dir), Companion(n)});
    freed = Rename(dir, Companion(n), Companion(n - 1), freed);
  }
  plan.steps.push_back({"sync the directory", {site::kCommitDirectory}, Exactly(dir), kSyncFile});
  plan.end = Exactly(dir);
  plan.keep.oldList = oldList;
  plan.keep.newList = newList;
  for (const auto& [name, bytes] : files) {
    if (SameIgnoringCase(name, Companion(1)))
      plan.keep.atMostOnce.push_back(bytes);
    else if (name.size() > 6 && SameIgnoringCase(name.substr(0, 6), "QUELTA"))
      plan.keep.once.push_back(bytes);
  }

  // Which line each block read serves: the first line that must look at the
  // block's first byte; at the end of the file, any line that looks there.
  auto readSites = [lines, size = oldList.size()](std::size_t offset) {
    std::vector<FailureLocation> sites;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].lastLook < offset) continue;
      sites.push_back(kReadSite[std::min<std::size_t>(i, 2)]);
      if (offset < size) break;
    }
    return sites;
  };
  // Which new line fills each 128-byte block of the temporary.
  std::vector<FailureLocation> blockSites;
  {
    std::size_t written = 0;
    for (std::size_t j = 0; j < kept.size(); ++j) {
      written += kept[j].size() + 2;
      while (blockSites.size() < written / 128) blockSites.push_back(kWriteSite[j == 0 ? 0 : 1]);
    }
  }
  // The list's and the temporary's descriptors, known from the calls that
  // open them; a read of the list serves the line its block begins in, a
  // write of the temporary the line that fills its block.
  struct Descriptors {
    int list = -2;
    int temporary = -2;
    int held = -2;  // a second descriptor of the temporary, looked at before its rename
    std::size_t readOffset = 0;
    std::size_t blocks = 0;
  };
  auto known = std::make_shared<Descriptors>();
  plan.onDescriptor = [known, readSites, blockSites](const Call& call, std::size_t step) {
    Descriptors& d = *known;
    OnDescriptor rule;
    auto label = [&](std::size_t at, std::vector<FailureLocation> sites, bool transfer) {
      rule = {true, {at, std::move(sites), transfer}};
    };
    const bool onList = call.fd == d.list && d.list >= 0;
    const bool onTemporary = call.fd == d.temporary && d.temporary >= 0;
    if (call.name == "read" && onList) {
      label(std::max<std::size_t>(step, kCopy), readSites(d.readOffset), true);
      d.readOffset += static_cast<std::size_t>(std::max(call.result, 0LL));
    } else if (call.name == "write" && onTemporary && d.blocks < blockSites.size()) {
      label(std::max<std::size_t>(step, kCopy), {blockSites.at(d.blocks++)}, true);
    } else if (onTemporary && (call.name == "write" || call.name == "fsync" ||
                               call.name == "fdatasync" || call.name == "close")) {
      label(kCloseTemporary, {}, true);
    } else if (onList && call.name == "close") {
      label(kCloseList, {}, true);
    } else if (call.fd == d.held && d.held >= 0) {
      label(kRenameTemporary, {}, false);
    }
    // fcntl64 on 32-bit CPUs.
    const bool fcntl = call.name == "fcntl" || call.name == "fcntl64";
    if (onTemporary && fcntl && call.args.find("F_DUPFD") != std::string::npos && call.finished &&
        call.result >= 0)
      d.held = static_cast<int>(call.result);
    if (call.name == "close" && onList) d.list = -2;
    if (call.name == "close" && onTemporary) d.temporary = -2;
    return rule;
  };
  plan.noteOpened = [known](const Call& call, std::size_t step) {
    if (call.name != "openat" || !call.finished || call.result < 0) return;
    if (step == kOpenList) known->list = static_cast<int>(call.result);
    if (step == kCreateTemporary && call.args.find("O_CREAT") != std::string::npos)
      known->temporary = static_cast<int>(call.result);
  };
  plan.reset = [known] { *known = Descriptors{}; };
  return plan;
}

// ---- The sweep ------------------------------------------------------------------

struct Scenario {
  std::string name;
  std::string program;
  std::vector<std::string> args;  // after the directory
  Listing files;
  Plan plan;
};

struct Figures {
  int positions = 0;
  std::map<std::string, int> faults;  // per errno
  int kills = 0;
  int reported = 0;   // faults that ended the run with their step's report
  int tolerated = 0;  // faults the run did not depend on
  std::vector<std::string> violations;
};

const char* const kErrnos[] = {"EIO", "ENOSPC", "EACCES"};

// Built on generic POSIX calls, a rename is a link and an unlink, and a run
// killed between the two leaves one file under both names: nothing is lost,
// but the state is none of the failure table's. The kill sweep is left out
// there; the fault sweep still covers every call.
#ifdef BBS_GENERIC_POSIX
constexpr bool kKillSweep = false;
#else
constexpr bool kKillSweep = true;
#endif

int CodeFor(const std::string& error, bool transfer) {
  if (error == "EIO") return 162;
  if (error == "ENOSPC") return transfer ? 101 : 5;
  return 5;  // EACCES
}

std::string Describe(const Call& call) {
  std::string text = call.name + "(";
  for (std::size_t i = 0; i < call.strings.size(); ++i)
    text += (i != 0 ? ", \"" : "\"") + call.strings[i] + "\"";
  if (call.strings.empty() && call.fd >= 0) text += std::to_string(call.fd);
  return text + ")";
}

std::string Shown(const Listing& dir) {
  std::string text;
  for (const auto& [name, bytes] : dir)
    text += " " + name + "(" + std::to_string(bytes.size()) + ")";
  return text;
}

Figures Sweep(const Scenario& scenario) {
  Figures figures;
  auto fixture = [&](const TempDir& dir) {
    for (const auto& [name, bytes] : scenario.files) {
      dir.Write(name, bytes);
      dir.MakeOld(name);  // a leftover among them is no save in progress
    }
  };
  auto argsFor = [&](const TempDir& dir) {
    std::vector<std::string> args{dir.path()};
    args.insert(args.end(), scenario.args.begin(), scenario.args.end());
    return args;
  };
  const std::string program = ProgramPath(scenario.program);
  const Plan& plan = scenario.plan;

  // The fault-free run: its calls, and the end it must reach.
  std::vector<Call> calls;
  std::vector<std::size_t> run;
  std::vector<Label> labels;
  Listing end;
  {
    TempDir dir;
    TempDir scratch;
    fixture(dir);
    traced_run::Result baseline = traced_run::Run(program, argsFor(dir), "", scratch.path());
    calls = traced_run::ParseTrace(baseline.trace);
    run = traced_run::RunCalls(calls);
    end = dir.Contents();
    if (baseline.exitCode != 0 || !baseline.output.empty() || !Allows(plan.end, end)) {
      figures.violations.push_back("the fault-free run ends with exit " +
                                   std::to_string(baseline.exitCode) + ", output \"" +
                                   baseline.output + "\", directory" + Shown(end));
      return figures;
    }
    labels = LabelCalls(plan, calls, run, dir.path());
    for (Call& call : calls)
      for (std::string& text : call.strings) text = Normalized(text, dir.path());
  }
  figures.positions = static_cast<int>(run.size());

  struct Task {
    std::size_t position;
    std::string error;  // empty: kill
  };
  std::vector<Task> tasks;
  for (std::size_t p = 0; p < run.size(); ++p) {
    for (const char* error : kErrnos) tasks.push_back({p, error});
    if (kKillSweep) tasks.push_back({p, ""});
  }
  std::mutex lock;
  std::atomic<std::size_t> nextTask{0};
  auto work = [&] {
    for (;;) {
      std::size_t t = nextTask++;
      if (t >= tasks.size()) return;
      const Task& task = tasks[t];
      const Call& call = calls[run[task.position]];
      const Label& label = labels[task.position];
      const Step& step = plan.steps[label.step];
      const std::vector<FailureLocation>& sites = label.sites.empty() ? step.sites : label.sites;
      const int occurrence = traced_run::Occurrence(calls, run[task.position]);
      const std::string inject = call.name + ":" +
                                 (task.error.empty() ? "signal=KILL" : "error=" + task.error) +
                                 ":when=" + std::to_string(occurrence);
      TempDir dir;
      TempDir scratch;
      fixture(dir);
      traced_run::Result result = traced_run::Run(program, argsFor(dir), inject, scratch.path());
      Listing after = dir.Contents();

      std::vector<std::string> wrong;
      // The injection met the call it was meant for: the trace holds that
      // system call alone, and its occurrence is the one of the sweep.
      std::vector<Call> faulted = traced_run::ParseTrace(result.trace);
      for (Call& traced : faulted)
        for (std::string& text : traced.strings) text = Normalized(text, dir.path());
      std::size_t n = static_cast<std::size_t>(occurrence - 1);
      bool hit = n < faulted.size() && faulted[n].name == call.name && faulted[n].fd == call.fd &&
                 (call.fd >= 0 || faulted[n].strings == call.strings) &&
                 (task.error.empty() ? !faulted[n].finished : faulted[n].injected);
      if (!hit) wrong.push_back("the fault did not meet the call");
      if (!result.errors.empty()) wrong.push_back("wrote to standard error: " + result.errors);

      bool toleratedRun = false;
      if (task.error.empty()) {
        if (result.signal != 9) wrong.push_back("the run was not killed");
        if (!Allows(step.state, after)) wrong.push_back("the directory is not as the step allows");
      } else if (result.exitCode == 0 && result.output.empty() && after == end) {
        // The run went on as if nothing failed: only where it does not need
        // the call's answer.
        toleratedRun = true;
        if (!step.sites.empty() && !label.transfer && call.name != "close")
          wrong.push_back("the failure was not reported");
        if (label.transfer) wrong.push_back("a failed transfer was not reported");
      } else {
        int code = CodeFor(task.error, label.transfer);
        bool reported = false;
        for (FailureLocation site : sites)
          reported = reported || result.output == testing_support::ReportLine(code, site);
        if (sites.empty() || !reported || result.exitCode != code) {
          std::string expected;
          for (FailureLocation site : sites)
            expected += " " + testing_support::ReportLine(code, site);
          wrong.push_back("exit " + std::to_string(result.exitCode) + " with \"" + result.output +
                          "\", expected " + std::to_string(code) + " with" +
                          (expected.empty() ? std::string(" nothing failing") : expected));
        }
        if (!Allows(step.state, after)) wrong.push_back("the directory is not as the step allows");
      }
      if (std::string lost = Lost(plan.keep, after); !lost.empty()) wrong.push_back(lost);

      std::lock_guard<std::mutex> guard(lock);
      if (task.error.empty()) {
        ++figures.kills;
      } else {
        ++figures.faults[task.error];
        ++(toleratedRun ? figures.tolerated : figures.reported);
      }
      for (const std::string& w : wrong)
        figures.violations.push_back(scenario.name + ": call " + std::to_string(task.position + 1) +
                                     " " + Describe(call) + " in \"" + step.what + "\", " +
                                     (task.error.empty() ? "killed" : task.error) + ": " + w +
                                     "; directory" + Shown(after));
    }
  };
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < threads; ++i) workers.emplace_back(work);
  for (std::thread& worker : workers) worker.join();
  return figures;
}

void Report(const std::string& name, const Figures& f) {
  std::printf(
      "fault sweep %s: %d positions; faults EIO %d, ENOSPC %d, EACCES %d; kills %d; "
      "reported %d, tolerated %d; violations %zu\n",
      name.c_str(), f.positions, f.faults.count("EIO") ? f.faults.at("EIO") : 0,
      f.faults.count("ENOSPC") ? f.faults.at("ENOSPC") : 0,
      f.faults.count("EACCES") ? f.faults.at("EACCES") : 0, f.kills, f.reported, f.tolerated,
      f.violations.size());
  std::size_t shown = 0;
  for (const std::string& v : f.violations) {
    if (++shown > 20) break;
    std::printf("  violation: %s\n", v.c_str());
  }
  (void)std::fflush(stdout);
}

// ---- The representative runs ----------------------------------------------------

std::string Rumor(unsigned n) { return "rumor " + std::to_string(n) + " of the series\r\n"; }

Scenario KalvexScenario(const std::string& name, unsigned last, unsigned from, unsigned to,
                        bool upperCase) {
  Scenario s{name, "kalvex", {std::to_string(from), std::to_string(to)}, {}, {}};
  for (unsigned n = 0; n <= last; ++n) {
    std::string file = Member(n);
    if (upperCase)
      for (char& c : file) c = Folded(c);
    s.files[file] = Rumor(n);
  }
  s.plan = KalvexPlan(s.files, from, to);
  return s;
}

Scenario ListtrimScenario(const std::string& name, const std::string& list, bool lowerCase,
                          const std::string& leftover) {
  Scenario s{name, "listtrim", {}, {}, {}};
  auto named = [&](std::string file) {
    if (lowerCase)
      for (char& c : file) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return file;
  };
  s.files[named("ZORBAVEN.DAT")] = list;
  for (int n = 1; n <= 11; ++n)
    s.files[named(Companion(n))] = "companion file " + std::to_string(n) + "\r\n";
  if (!leftover.empty()) s.files["ZORBAVEN.TMP"] = leftover;
  s.plan = ListtrimPlan(s.files);
  return s;
}

// A full list: 20 lines, a CR LF split across the first block boundary, a
// line longer than 255 characters, and a LF alone inside a line.
std::string FullList() {
  std::string list = "One-liners of the board\r\n";  // 25 bytes
  list += std::string(102, 'a') + "\r\n";            // its CR at offset 127, its LF at 128
  for (int n = 3; n <= 20; ++n) {
    std::string line = "entry " + std::to_string(n - 1) + " said so";
    if (n == 5) line = std::string(300, 'x');
    if (n == 7) line = "a LF\nin the middle";
    list += line + "\r\n";
  }
  return list;
}

class FaultSweep : public ::testing::TestWithParam<std::string> {};

Scenario Named(const std::string& name) {
  if (name == "ListtrimFullList") return ListtrimScenario(name, FullList(), false, "");
  if (name == "ListtrimShortListLowerCaseLeftover")
    return ListtrimScenario(name, "head\r\nfirst\r\nsecond\rthird\nstill third\r\nfourth", true,
                            "left from a stopped run");
  if (name == "KalvexOneMember") return KalvexScenario(name, 10, 6, 7, false);
  if (name == "KalvexTenMembers") return KalvexScenario(name, 15, 3, 13, false);
  if (name == "Kalvex255Members") return KalvexScenario(name, 255, 0, 255, false);
  return KalvexScenario(name, 6, 2, 6, true);  // KalvexUpperCaseNames
}

TEST_P(FaultSweep, NoFailureLosesAFileOrIsMisreported) {
  if (std::string why = traced_run::WhyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  // The faults are injected, so the medium plays no part: a memory file
  // system, where there is one, makes the thousands of runs cheap.
  if (access("/dev/shm", W_OK | X_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
  Scenario scenario = Named(GetParam());
  Figures figures = Sweep(scenario);
  Report(scenario.name, figures);
  if (!kKillSweep)
    std::printf(
        "kill sweep left out: a rename by link and unlink leaves one file under both "
        "names between its two calls\n");
  EXPECT_GT(figures.positions, 0);
  EXPECT_TRUE(figures.violations.empty()) << figures.violations.size() << " violations";
}

INSTANTIATE_TEST_SUITE_P(Runs, FaultSweep,
                         ::testing::Values("ListtrimFullList", "ListtrimShortListLowerCaseLeftover",
                                           "KalvexOneMember", "KalvexTenMembers",
                                           "Kalvex255Members", "KalvexUpperCaseNames"),
                         [](const auto& info) { return info.param; });

// A file system that cannot sync a directory answers EINVAL: it has nothing
// waiting, so a complete run still ends with 0, its changes made. Every
// fsync of the run fails so (the temporary's too, which is the same rule).
TEST(DirectorySync, AFileSystemThatCannotSyncADirectoryIsNoFailure) {
  if (std::string why = traced_run::WhyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  for (const std::string& name :
       {std::string("KalvexOneMember"), std::string("ListtrimFullList")}) {
    Scenario scenario = Named(name);
    TempDir dir;
    TempDir scratch;
    for (const auto& [file, bytes] : scenario.files) dir.Write(file, bytes);
    std::vector<std::string> args{dir.path()};
    args.insert(args.end(), scenario.args.begin(), scenario.args.end());
    traced_run::Result result =
        traced_run::Run(ProgramPath(scenario.program), args, "fsync:error=EINVAL", scratch.path());
    int refused = 0;
    for (const Call& call : traced_run::ParseTrace(result.trace))
      refused += call.name == "fsync" && call.injected;
    EXPECT_GE(refused, 1) << name << ": the directory was not synced";
    EXPECT_EQ(result.exitCode, 0) << name << ": " << result.output;
    EXPECT_EQ(result.output, "") << name;
    EXPECT_TRUE(Allows(scenario.plan.end, dir.Contents())) << name << ":" << Shown(dir.Contents());
  }
}

}  // namespace
