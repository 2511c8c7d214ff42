// The scheduling the package ships: the guard trim-due as listtrim --due, the
// systemd units (systemd-analyze verify, and their commands run as
// systemd would start them), the cron line parsed and run, and the kalvex
// wrapper's cases.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/docs/board.h"

namespace {

using namespace docs_testing;
using testing_support::ProgramPath;
using testing_support::RunOptions;

const std::string kGuard = Source("examples/trim-due");

// A list of a heading and `entries` entries, each line ended by `end`.
std::string List(int entries, const std::string& end = "\r\n") {
  std::string list = "Welcome" + end;
  for (int k = 1; k <= entries; ++k) list += "Entry " + std::to_string(k) + end;
  return list;
}

// The guard under the path schedules name: listtrim --due's answer, code and
// line alike, for the directory given; anything but one directory word is
// refused before listtrim runs.
RunResult Guard(const std::vector<std::string>& args) {
  std::vector<std::string> words = {"LISTTRIM=" + ProgramPath("listtrim"), "sh", kGuard};
  words.insert(words.end(), args.begin(), args.end());
  return RunProgram("env", words);
}

TEST(TrimDue, AnswersAsListtrimDue) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    int status;
  };
  const std::vector<Case> cases = {
      {"a trim due", {{"ZORBAVEN.DAT", List(11)}, {"QUELTA11.DAT", ""}}, 0},
      {"no trim due", {{"ZORBAVEN.DAT", List(10)}, {"QUELTA11.DAT", ""}}, 1},
      {"two entries pending", {{"ZORBAVEN.DAT", List(12)}, {"QUELTA11.DAT", ""}}, 255},
      {"no list", {{"QUELTA11.DAT", ""}}, 255},
  };
  for (const Case& c : cases) {
    TempDir dir;
    for (const auto& [name, bytes] : c.files) dir.Write(name, bytes);
    RunResult due = RunProgram(ProgramPath("listtrim"), {"--due", dir.path()});
    RunResult run = Guard({dir.path()});
    EXPECT_EQ(run.exitCode, c.status) << c.name << "\n" << run.errors;
    EXPECT_EQ(due.exitCode, c.status) << c.name;
    EXPECT_EQ(run.output, "") << c.name;
    EXPECT_EQ(run.errors, due.errors) << c.name;
    EXPECT_EQ(dir.Contents(), c.files) << c.name << ": the guard changed the directory";
  }
}

TEST(TrimDue, TakesOneDirectoryWord) {
  TempDir dir;
  dir.Write("ZORBAVEN.DAT", List(11));
  dir.Write("QUELTA11.DAT", "");
  TempDir spaced;
  ASSERT_EQ(mkdir((spaced / "a b").c_str(), 0700), 0);
  const std::vector<std::vector<std::string>> refused = {
      {}, {dir.path(), dir.path()}, {""}, {spaced / "a b"}, {dir.path() + "\t"}};
  for (const auto& args : refused) {
    RunResult run = Guard(args);
    std::string shown = args.empty() ? "no word" : "'" + args[0] + "'";
    EXPECT_EQ(run.exitCode, 255) << shown;
    EXPECT_EQ(run.output, "") << shown;
    EXPECT_EQ(run.errors.rfind("trim-due: ", 0), 0u) << shown << ": " << run.errors;
  }
  // A directory whose name begins with "-" is no option of listtrim's.
  TempDir parent;
  ASSERT_EQ(mkdir((parent / "-text").c_str(), 0700), 0);
  parent.Write("-text/ZORBAVEN.DAT", List(11));
  parent.Write("-text/QUELTA11.DAT", "");
  RunOptions inParent;
  inParent.workingDirectory = parent.path();
  RunResult dashed =
      RunProgram("env", {"LISTTRIM=" + ProgramPath("listtrim"), "sh", kGuard, "-text"}, inParent);
  EXPECT_EQ(dashed.exitCode, 0) << dashed.errors;
}

// ---- The kalvex wrapper ---------------------------------------------------------

std::map<std::string, std::string> Rumors(int highest) {
  std::map<std::string, std::string> files;
  for (int n = 0; n <= highest; ++n)
    files["kalvex" + std::to_string(n) + ".msg"] = "rumor " + std::to_string(n) + "\r\n";
  return files;
}

RunResult Purge(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> words = {"KALVEX=" + ProgramPath("kalvex"), "sh",
                                    Source("examples/kalvex-purge")};
  for (const std::string& arg : args) words.push_back(arg == "DIR" ? dir.path() : arg);
  return RunProgram("env", words);
}

TEST(KalvexPurge, RefusesAnythingButPlainDecimals) {
  const std::vector<std::vector<std::string>> refused = {
      {"DIR", "07", "9"},     {"DIR", "+5", "7"},
      {"DIR", "$5", "$7"},    {"DIR", "5", "256"},
      {"DIR", "-1", "5"},     {"DIR", "7", "5"},
      {"DIR", "5x", "7"},     {"DIR", "", "7"},
      {"DIR", "5"},           {},
      {"DIR", "1", "2", "3"}, {"c:\\telegard\\text", "0", "10"},
  };
  for (const auto& args : refused) {
    TempDir dir;
    for (const auto& [name, bytes] : Rumors(10)) dir.Write(name, bytes);
    RunResult run = Purge(dir, args);
    std::string shown;
    for (const std::string& arg : args) shown += "'" + arg + "' ";
    EXPECT_EQ(run.exitCode, 64) << shown << run.output << run.errors;
    EXPECT_NE(run.errors.find("kalvex-purge: "), std::string::npos) << shown;
    EXPECT_EQ(dir.Contents(), Rumors(10)) << shown << ": kalvex ran";
  }
  TempDir spaced;
  RunResult blank = Purge(spaced, {spaced.path() + "/a b", "1", "2"});
  EXPECT_EQ(blank.exitCode, 64);
}

// kalvex's two kinds of status 2, and a gap inside the range.
TEST(KalvexPurge, TellsTheTwoKindsOfStatusTwoApart) {
  struct Case {
    const char* name;
    int highest;  // rumors 0 .. highest
    int missing;  // a rumor taken away first, or -1
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"a complete purge", 10, -1, {"DIR", "3", "10"}, 0, ""},
      {"TO past the series: purge done", 10, -1, {"DIR", "3", "12"}, 0, ""},
      {"no rumor FROM: nothing done", 10, -1, {"DIR", "11", "11"}, 2, "nothing done"},
      {"a gap inside FROM..TO", 10, 6, {"DIR", "3", "10"}, 65, "gap"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    for (const auto& [name, bytes] : Rumors(c.highest)) dir.Write(name, bytes);
    if (c.missing >= 0) unlink((dir / ("kalvex" + std::to_string(c.missing) + ".msg")).c_str());
    RunResult run = Purge(dir, c.args);
    EXPECT_EQ(run.exitCode, c.status) << c.name << "\n" << run.output << run.errors;
    EXPECT_EQ(run.output, "") << c.name;
    EXPECT_NE(run.errors.find(c.says), std::string::npos) << c.name << ": " << run.errors;
  }
  // Any other failure is kalvex's own, with its report line (without the CR).
  TempDir dir;
  for (const auto& [name, bytes] : Rumors(3)) dir.Write(name, bytes);
  ASSERT_EQ(chmod((dir / "kalvex1.msg").c_str(), 0444), 0);
  RunResult readOnly = Purge(dir, {"DIR", "1", "3"});
  EXPECT_EQ(readOnly.exitCode, 5);
  EXPECT_EQ(readOnly.output, "Runtime error 005 at 0001:0010.\n");
}

// ---- The systemd units ----------------------------------------------------------

const std::string kUnits = Source("examples/systemd");

// The value of a key in a unit file, continuation lines joined as systemd
// joins them.
std::string UnitValue(const std::string& unit, const std::string& key) {
  std::string joined, value;
  for (const std::string& line : [&] {
         std::vector<std::string> lines;
         std::istringstream in(ReadFile(unit));
         for (std::string l; std::getline(in, l);) lines.push_back(l);
         return lines;
       }()) {
    if (!joined.empty() || line.rfind(key + "=", 0) == 0) {
      std::string part = joined.empty() ? line.substr(key.size() + 1) : line;
      bool more = !part.empty() && part.back() == '\\';
      if (more) part.back() = ' ';
      joined += part;
      if (!more) {
        value = joined;
        joined.clear();
      }
    }
  }
  return value;
}

// A command line as systemd splits it: words at blanks, quotes grouping, C
// escapes, "$$" for "$", "%%" for "%" and %f for the instance's path.
std::vector<std::string> SystemdWords(const std::string& line, const std::string& path) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  char quote = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quote == 0 && (c == ' ' || c == '\t')) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
      continue;
    }
    inWord = true;
    if (quote == 0 && (c == '\'' || c == '"')) {
      quote = c;
    } else if (c == quote) {
      quote = 0;
    } else if (c == '\\' && i + 1 < line.size()) {
      char next = line[++i];
      word += next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : next;
    } else if (c == '$' && i + 1 < line.size() && line[i + 1] == '$') {
      word += '$';
      ++i;
    } else if (c == '%' && i + 1 < line.size()) {
      char next = line[++i];
      if (next == '%')
        word += '%';
      else if (next == 'f')
        word += path;
      else
        word += std::string("<%") + next + ">";
    } else {
      word += c;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

std::string ShellLine(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) line += (line.empty() ? "" : " ") + Quoted(word);
  return line;
}

TEST(Units, SystemdAnalyzeVerify) {
  if (std::string why = WhyNoBoard(); !why.empty()) GTEST_SKIP() << why;
  if (RunProgram("systemd-analyze", {"--version"}).exitCode != 0)
    GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd)";
  ASSERT_EQ(Stage::Get().failure(), "");
  TempDir dir;
  std::string script = BoardSetUp(dir.path());
  // The units as installed, under the instance name of /srv/bbs/text.
  script += "cd " + Quoted(Stage::Get().units()) + "\n";
  script += "systemd-analyze verify --man=no ./bbs-listtrim@.service ./bbs-listtrim@.path\n";
  RunResult run = RunInNamespace(script);
  EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
  EXPECT_EQ(run.output + run.errors, "");
  EXPECT_EQ(ReadFile(Stage::Get().units() + "/bbs-listtrim@.service"),
            ReadFile(kUnits + "/bbs-listtrim@.service"));
}

TEST(Units, PathUnitWatchesTheDirectoryAndStartsItsService) {
  EXPECT_EQ(UnitValue(kUnits + "/bbs-listtrim@.path", "PathChanged"), "%f");
  EXPECT_EQ(UnitValue(kUnits + "/bbs-listtrim@.path", "Unit"), "bbs-listtrim@%i.service");
  EXPECT_EQ(UnitValue(kUnits + "/bbs-listtrim@.service", "ExecCondition"),
            "/usr/libexec/bbs-text-tools/trim-due %f");
}

// The service's command, run as systemd starts it on board directories: the
// report line reaches the journal without its CR, a 5 is tried three times,
// and the exit status is listtrim's.
TEST(Units, ServiceRunsListtrimAndShowsItsReportAsText) {
  if (std::string why = WhyNoBoard(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(Stage::Get().failure(), "");
  std::string condition = ShellLine(
      SystemdWords(UnitValue(kUnits + "/bbs-listtrim@.service", "ExecCondition"), "/srv/bbs/text"));
  std::string start = ShellLine(
      SystemdWords(UnitValue(kUnits + "/bbs-listtrim@.service", "ExecStart"), "/srv/bbs/text"));
  struct Case {
    const char* name;
    const char* before;
    int condition;
    int status;
    std::string output;
  };
  const std::vector<Case> cases = {
      {"a trim due", "", 0, 0, ""},
      {"no trim due", "rm text/QUELTA11.DAT", 1, -1, ""},
      {"QUELTA1.DAT missing", "rm text/QUELTA1.DAT", 0, 2, "Runtime error 002 at 0001:0010.\n"},
      {"a read-only list, tried three times", "chmod 0444 text/ZORBAVEN.DAT", 0, 5,
       "Runtime error 005 at 0001:0010.\nRuntime error 005 at 0001:0010.\n"
       "Runtime error 005 at 0001:0010.\n"},
  };
  for (const Case& c : cases) {
    std::string script = BoardSetUp(Source("samples/text"), c.before);
    script += condition + "\ncondition=$?\necho \"condition $condition\"\n";
    script += "[ $condition -eq 0 ] || exit 0\n" + start + "\necho \"status $?\"\n";
    RunResult run = RunInNamespace(script);
    std::string expected = "condition " + std::to_string(c.condition) + "\n";
    if (c.condition == 0) expected += c.output + "status " + std::to_string(c.status) + "\n";
    EXPECT_EQ(run.output, expected) << c.name << "\n" << run.errors;
  }
}

// ---- The cron line --------------------------------------------------------------

struct CronLine {
  std::vector<std::string> times;
  std::string user;
  std::string command;  // as cron hands it to /bin/sh, "\%" made "%"
};

CronLine ShippedCronLine() {
  CronLine cron;
  std::istringstream in(ReadFile(Source("examples/bbs-listtrim.cron")));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    for (int i = 0; i < 5; ++i) {
      std::string field;
      words >> field;
      cron.times.push_back(field);
    }
    words >> cron.user;
    std::getline(words >> std::ws, cron.command);
  }
  return cron;
}

TEST(Cron, TheLineParses) {
  CronLine cron = ShippedCronLine();
  ASSERT_EQ(cron.times.size(), 5u);
  static const std::regex field(R"(^(\*|\d+(-\d+)?)(/\d+)?(,(\*|\d+(-\d+)?)(/\d+)?)*$)");
  for (const std::string& time : cron.times) EXPECT_TRUE(std::regex_match(time, field)) << time;
  EXPECT_EQ(cron.user, "root");
  // cron ends the command at the first "%" not escaped: there must be none.
  for (std::size_t at = cron.command.find('%'); at != std::string::npos;
       at = cron.command.find('%', at + 1))
    EXPECT_TRUE(at > 0 && cron.command[at - 1] == '\\') << "an unescaped % at " << at;
}

std::string CronCommand() {
  std::string command = ShippedCronLine().command;
  for (std::size_t at; (at = command.find("\\%")) != std::string::npos;)
    command.replace(at, 2, "%");
  return command;
}

// The line run as cron runs it: what it prints goes to the sysop by mail,
// what it logs stays in /var/log/listtrim.log.
TEST(Cron, RunsOnlyWhenDueLogsADatedLineAndMailsFailures) {
  if (std::string why = WhyNoBoard(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(Stage::Get().failure(), "");
  const std::string date = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )";
  struct Case {
    const char* name;
    const char* before;
    std::string mailed;  // a regular expression
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"a trim due", "", "", date + "exit status 0\n"},
      {"no trim due", "rm text/QUELTA11.DAT", "", ""},
      {"a failing run", "rm text/QUELTA1.DAT",
       date + "Runtime error 002 at 0001:0010\\.\n" + date + "exit status 2\n",
       date + "Runtime error 002 at 0001:0010\\.\n" + date + "exit status 2\n"},
      {"a guard that cannot tell", "rm text/ZORBAVEN.DAT",
       "listtrim --due: no one-liner list ZORBAVEN.DAT in '/srv/bbs/text'\n", ""},
  };
  for (const Case& c : cases) {
    std::string script = BoardSetUp(Source("samples/text"), c.before);
    script += "/bin/sh -c " + Quoted(CronCommand()) + " 2>&1\n";
    script += "printf '\\036'\ncat /var/log/listtrim.log 2>/dev/null\n";
    RunResult run = RunInNamespace(script);
    std::size_t split = run.output.find('\036');
    ASSERT_NE(split, std::string::npos) << c.name << "\n" << run.errors;
    std::string mailed = run.output.substr(0, split), logged = run.output.substr(split + 1);
    EXPECT_TRUE(std::regex_match(mailed, std::regex(c.mailed))) << c.name << ": mailed\n" << mailed;
    EXPECT_TRUE(std::regex_match(logged, std::regex(c.logged))) << c.name << ": logged\n" << logged;
  }
}

}  // namespace
