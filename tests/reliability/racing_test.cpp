// Two runs of one program started together on one directory, many times over:
// whatever the interleaving, no file is overwritten and nothing is lost beyond
// what the runs delete on purpose.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

using testing_support::ProgramPath;
using testing_support::ReportLine;
using testing_support::TempDir;
using Listing = std::map<std::string, std::string>;

constexpr int kRounds = 200;

struct Outcome {
  int exitCode = -1;
  std::string output;
};

// Starts the runs held at a gate, opens the gate for all of them at once and
// collects how each ended.
std::vector<Outcome> RunTogether(const std::string& program,
                                 const std::vector<std::vector<std::string>>& argLists,
                                 const TempDir& scratch) {
  int gate[2];
  if (pipe(gate) != 0) throw std::runtime_error("pipe failed");
  std::vector<pid_t> children;
  for (std::size_t i = 0; i < argLists.size(); ++i) {
    std::vector<std::string> words = testing_support::ProgramCommand(program);
    words.insert(words.end(), argLists[i].begin(), argLists[i].end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::string outputPath = scratch / ("out" + std::to_string(i));
    pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
      setsid();  // no controlling terminal
      close(gate[1]);
      int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int null = open("/dev/null", O_RDWR);
      if (out < 0 || null < 0) _exit(126);
      dup2(null, STDIN_FILENO);
      dup2(out, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      char go;
      if (read(gate[0], &go, 1) != 0) _exit(126);  // the gate opens when it closes
      close(gate[0]);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    children.push_back(child);
  }
  close(gate[0]);
  close(gate[1]);
  std::vector<Outcome> outcomes;
  for (std::size_t i = 0; i < children.size(); ++i) {
    int status = 0;
    while (waitpid(children[i], &status, 0) < 0) {
    }
    Outcome outcome;
    if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
    outcome.output = scratch.Read("out" + std::to_string(i));
    outcomes.push_back(outcome);
  }
  return outcomes;
}

std::string Rumor(int n) { return "rumor number " + std::to_string(n) + "\r\n"; }

// kalvex: two purges of one range. Each deletes at most one file; every
// other rumor must survive exactly once, under a member name of the series.
TEST(RacingRuns, TwoKalvexPurgesNeverOverwriteOrLoseARumor) {
#ifdef BBS_GENERIC_POSIX
  GTEST_SKIP() << "a rename by link and unlink is not atomic against a second purge: a rumor "
                  "may end under two names";
#endif
  constexpr int kLast = 40;
  int bothPurged = 0;
  int round = 0;
  for (; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir dir;
    TempDir scratch;
    for (int n = 0; n <= kLast; ++n) dir.Write("kalvex" + std::to_string(n) + ".msg", Rumor(n));
    const std::vector<std::string> args{dir.path(), "3", std::to_string(kLast)};
    std::vector<Outcome> outcomes = RunTogether(ProgramPath("kalvex"), {args, args}, scratch);

    // A run that got past its delete removed one file; one that failed at the
    // delete removed none.
    int deletes = 0;
    for (const Outcome& o : outcomes) {
      bool failedAtDelete = o.output == ReportLine(2, site::kEraseFile);
      bool ok = o.exitCode == 0 || failedAtDelete ||
                (o.exitCode == 2 && o.output == ReportLine(2, site::kRenameFile)) ||
                (o.exitCode == 5 && o.output == ReportLine(5, site::kRenameFile));
      EXPECT_TRUE(ok) << "exit " << o.exitCode << ", output " << o.output;
      if (!failedAtDelete) ++deletes;
    }
    if (deletes == 2) ++bothPurged;

    std::set<std::string> seen;
    std::set<std::string> names;
    for (const auto& [name, bytes] : dir.Contents()) {
      EXPECT_TRUE(seen.insert(bytes).second) << bytes << " is there twice";
      names.insert(name);
    }
    int present = 0;
    for (int n = 0; n <= kLast; ++n) present += seen.count(Rumor(n)) != 0;
    EXPECT_EQ(present, kLast + 1 - deletes) << "rumors lost beyond the runs' deletes";
    // Every survivor bears a member name of the series.
    std::set<std::string> members;
    for (int n = 0; n <= kLast; ++n) members.insert("kalvex" + std::to_string(n) + ".msg");
    for (const std::string& name : names) EXPECT_EQ(members.count(name), 1u) << name;
    if (HasFailure()) break;
  }
  std::printf("racing kalvex: %d rounds, %d with both deletes done\n", round, bothPurged);
}

// listtrim: two runs share the temporary's name. Whatever the interleaving,
// the end is that of two runs one after the other: the list trimmed twice,
// the companions moved twice, the second run failing at the companion that
// the first one moved away.
TEST(RacingRuns, TwoListtrimRunsNeverLoseTheList) {
  auto fill = [](const TempDir& dir) {
    std::string list;
    for (int n = 1; n <= 20; ++n) list += "line " + std::to_string(n) + " of the list\r\n";
    dir.Write("ZORBAVEN.DAT", list);
    for (int k = 1; k <= 11; ++k)
      dir.Write("QUELTA" + std::to_string(k) + ".DAT", "companion " + std::to_string(k));
  };
  // The end of two runs one after the other.
  Listing serial;
  {
    TempDir dir;
    fill(dir);
    testing_support::RunProgram(ProgramPath("listtrim"), {dir.path()});
    testing_support::RunProgram(ProgramPath("listtrim"), {dir.path()});
    serial = dir.Contents();
  }
  ASSERT_EQ(serial.count("ZORBAVEN.DAT"), 1u);
  const Outcome firstEnd{0, ""};
  const Outcome secondEnd{2, ReportLine(2, site::kRenameFile)};
  int round = 0;
  for (; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir dir;
    TempDir scratch;
    fill(dir);
    std::vector<Outcome> outcomes =
        RunTogether(ProgramPath("listtrim"), {{dir.path()}, {dir.path()}}, scratch);
    EXPECT_EQ(dir.Contents(), serial);
    int firsts = 0;
    int seconds = 0;
    for (const Outcome& o : outcomes) {
      firsts += o.exitCode == firstEnd.exitCode && o.output == firstEnd.output;
      seconds += o.exitCode == secondEnd.exitCode && o.output == secondEnd.output;
    }
    EXPECT_EQ(firsts, 1);
    EXPECT_EQ(seconds, 1);
    if (HasFailure()) break;
  }
  std::printf("racing listtrim: %d rounds\n", round);
}

}  // namespace
