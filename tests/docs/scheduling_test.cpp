// The scheduling the package ships: the guard trim-due as listtrim --due, the
// systemd units (systemd-analyze verify, and their commands run as
// systemd would start them), the cron line parsed and run, and the kalvex
// wrapper's cases.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/docs/board.h"

namespace {

using namespace docs_testing;
using testing_support::ProgramPath;
using testing_support::RunOptions;

// A report line as a journal or a log shows it: its text, without CR LF.
std::string Reported(int code, FailureLocation site) {
  std::string line = testing_support::ReportLine(code, site);
  return line.substr(0, line.size() - 2);
}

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
  EXPECT_EQ(readOnly.output, Reported(5, site::kEraseFile) + "\n");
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
  script +=
      "systemd-analyze verify --man=no ./bbs-listtrim@.service ./bbs-listtrim@.path "
      "./bbs-listtrim@.timer\n";
  RunResult run = RunInNamespace(script);
  EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
  EXPECT_EQ(run.output + run.errors, "");
  for (const char* unit : {"bbs-listtrim@.service", "bbs-listtrim@.path", "bbs-listtrim@.timer"})
    EXPECT_EQ(ReadFile(Stage::Get().units() + "/" + unit), ReadFile(kUnits + "/" + unit)) << unit;
}

// The watch starts its service on every change and once when it starts
// itself (a board already due), with the backstop timer; neither is stopped
// by a busy directory.
TEST(Units, TheWatchAndTheTimerStartTheService) {
  const std::string path = kUnits + "/bbs-listtrim@.path", timer = kUnits + "/bbs-listtrim@.timer";
  EXPECT_EQ(UnitValue(path, "PathChanged"), "%f");
  EXPECT_EQ(UnitValue(path, "Unit"), "bbs-listtrim@%i.service");
  EXPECT_EQ(UnitValue(path, "Wants"), "bbs-listtrim@%i.service bbs-listtrim@%i.timer");
  EXPECT_EQ(UnitValue(path, "TriggerLimitIntervalSec"), "0");
  EXPECT_EQ(UnitValue(kUnits + "/bbs-listtrim@.service", "StartLimitIntervalSec"), "0");
  EXPECT_EQ(UnitValue(timer, "Unit"), "bbs-listtrim@%i.service");
  EXPECT_EQ(UnitValue(timer, "PartOf"), "bbs-listtrim@%i.path");
  EXPECT_EQ(UnitValue(timer, "OnUnitInactiveSec"), "2min");
}

// The lines of `text` that are report lines.
std::string ReportLines(const std::string& text) {
  std::string lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Runtime error", 0) == 0 || line.rfind("listtrim --due:", 0) == 0)
      lines += line + "\n";
  return lines;
}

// The service's command, run as systemd starts it on board directories: its
// exit status is the trim's, a 5 is tried again only while a trim is still
// due, and the lines reach the journal without their CR: the verbose record,
// the system's error line, the report line.
TEST(Units, TheServiceEndsWithTheTrimsResult) {
  if (std::string why = WhyNoBoard(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(Stage::Get().failure(), "");
  std::string start = ShellLine(
      SystemdWords(UnitValue(kUnits + "/bbs-listtrim@.service", "ExecStart"), "/srv/bbs/text"));
  const std::string five = Reported(5, site::kEraseFile) + "\n";
  struct Case {
    const char* name;
    const char* before;
    int status;
    std::string reports;  // the report lines (and the guard's), in order
    int lines;            // the list's lines afterwards
    std::string record;   // lines the journal shows, in a row
  };
  const std::string replaced =
      "dropped entry 1: Entry 1: a one-liner left by caller 1\n"
      "replaced 'ZORBAVEN.DAT' (11 lines, 426 bytes)\n";
  const std::vector<Case> cases = {
      {"a trim due", "", 0, "", 11,
       replaced + "removed 'QUELTA1.DAT'\nrenamed 'QUELTA2.DAT' to 'QUELTA1.DAT'\n"},
      {"no trim due", "rm text/QUELTA11.DAT", 0, "", 12, ""},
      {"QUELTA1.DAT missing: not tried again", "rm text/QUELTA1.DAT", 2,
       Reported(2, site::kEraseFile) + "\n", 11,
       replaced + "listtrim: cannot remove 'QUELTA1.DAT': No such file or directory\n" +
           Reported(2, site::kEraseFile) + "\n"},
      {"a read-only list, still due: tried three times", "chmod 0444 text/ZORBAVEN.DAT", 5,
       five + five + five, 12,
       "listtrim: cannot replace 'ZORBAVEN.DAT': the file is read-only\n" + five},
      // The new list is in place before the delete fails: the guard says not
      // due, and the unit fails with listtrim's code, never succeeds.
      {"a read-only QUELTA1.DAT: failed, not tried again", "chmod 0444 text/QUELTA1.DAT", 5, five,
       11, replaced + "listtrim: cannot remove 'QUELTA1.DAT': the file is read-only\n" + five},
      {"the guard cannot tell", "cp text/ZORBAVEN.DAT text/zorbaven.dat", 255, "", 12,
       "listtrim --due: the list stands under two spellings"},
  };
  for (const Case& c : cases) {
    std::string script = BoardSetUp(Source("samples/text"), c.before);
    script += start + "\necho \"status $?\"\n";
    script += "tr -d '\\r' <text/ZORBAVEN.DAT | wc -l\n";
    RunResult run = RunInNamespace(script);
    const std::string all = run.output + run.errors;
    EXPECT_EQ(ReportLines(run.output), c.reports) << c.name << "\n" << all;
    EXPECT_NE(run.output.find("status " + std::to_string(c.status) + "\n" +
                              std::to_string(c.lines) + "\n"),
              std::string::npos)
        << c.name << "\n"
        << all;
    EXPECT_EQ(all.find('\r'), std::string::npos) << c.name << ": a CR in the journal";
    EXPECT_NE(all.find(c.record), std::string::npos) << c.name << "\n" << all;
    if (c.status == 255) {
      EXPECT_NE(run.errors.find("listtrim --due: "), std::string::npos) << c.name << "\n" << all;
    }
  }
}

// ---- The cron line --------------------------------------------------------------

struct CronLine {
  std::vector<std::string> times;
  std::string user;
  std::string command;  // as cron hands it to /bin/sh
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

// cron ends the command at the first "%" and makes the rest its input; with
// none, the line runs the same pasted into a shell.
TEST(Cron, TheLineParsesAndHoldsNoPercent) {
  CronLine cron = ShippedCronLine();
  ASSERT_EQ(cron.times.size(), 5u);
  static const std::regex field(R"(^(\*|\d+(-\d+)?)(/\d+)?(,(\*|\d+(-\d+)?)(/\d+)?)*$)");
  for (const std::string& time : cron.times) EXPECT_TRUE(std::regex_match(time, field)) << time;
  EXPECT_EQ(cron.user, "root");
  EXPECT_EQ(cron.command.find('%'), std::string::npos) << cron.command;
  EXPECT_EQ(cron.command.rfind("[ -x /usr/bin/listtrim ] && ", 0), 0u) << cron.command;
}

// The line run as cron runs it, with a logger that writes what it is given
// to a file as the system log would: what the line prints goes to the sysop
// by mail (a failure, the guard's doubt), what it logs is every run's record.
TEST(Cron, RunsOnlyWhenDueLogsEachRunAndMailsFailures) {
  if (std::string why = WhyNoBoard(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(Stage::Get().failure(), "");
  const std::string logger =
      "mkdir -p /srv/stub && cat >/srv/stub/logger <<'EOF'\n"
      "#!/bin/sh\n"
      "[ \"$1 $2 $3\" = '-s -t listtrim' ] || exit 64\n"
      "while IFS= read -r line; do\n"
      "  printf 'listtrim: %s\\n' \"$line\" >>/var/log/syslog\n"
      "  printf '<13>Dec 26 04:05:01 listtrim: %s\\n' \"$line\" >&2\n"
      "done\n"
      "EOF\n"
      "chmod +x /srv/stub/logger\nexport PATH=/srv/stub:$PATH\n";
  // The lines the run hands the logger; the log holds them tagged, the mail
  // (a failure only) as logger -s writes them.
  struct Case {
    const char* name;
    const char* before;
    std::vector<std::string> lines;
    bool mailed;
    std::string guard;  // the guard's line, mailed by cron itself
  };
  const std::string dropped = "dropped entry 1: Entry 1: a one-liner left by caller 1",
                    replaced = "replaced 'ZORBAVEN.DAT' (11 lines, 426 bytes)";
  const std::vector<Case> cases = {
      {"a trim due",
       "",
       {dropped, replaced, "removed 'QUELTA1.DAT'", "renamed 'QUELTA2.DAT' to 'QUELTA1.DAT'",
        "renamed 'QUELTA3.DAT' to 'QUELTA2.DAT'", "renamed 'QUELTA4.DAT' to 'QUELTA3.DAT'",
        "renamed 'QUELTA5.DAT' to 'QUELTA4.DAT'", "renamed 'QUELTA6.DAT' to 'QUELTA5.DAT'",
        "renamed 'QUELTA7.DAT' to 'QUELTA6.DAT'", "renamed 'QUELTA8.DAT' to 'QUELTA7.DAT'",
        "renamed 'QUELTA9.DAT' to 'QUELTA8.DAT'", "renamed 'QUELTA10.DAT' to 'QUELTA9.DAT'",
        "renamed 'QUELTA11.DAT' to 'QUELTA10.DAT'", "exit status 0"},
       false,
       ""},
      {"no trim due", "rm text/QUELTA11.DAT", {}, false, ""},
      {"a failing run",
       "rm text/QUELTA1.DAT",
       {dropped, replaced, "listtrim: cannot remove 'QUELTA1.DAT': No such file or directory",
        Reported(2, site::kEraseFile), "exit status 2"},
       true,
       ""},
      {"a guard that cannot tell",
       "rm text/ZORBAVEN.DAT",
       {},
       false,
       "listtrim --due: no one-liner list ZORBAVEN.DAT in '/srv/bbs/text'\n"},
      // After apt-get remove the copied file stays: the line does nothing.
      {"the package removed", "mount --bind /dev/null /usr/bin/listtrim", {}, false, ""},
  };
  for (const Case& c : cases) {
    std::string script = BoardSetUp(Source("samples/text"), logger + c.before);
    script += "/bin/sh -c " + Quoted(ShippedCronLine().command) + " 2>&1\n";
    script += "printf '\\036'\ncat /var/log/syslog 2>/dev/null\n";
    RunResult run = RunInNamespace(script);
    std::size_t split = run.output.find('\036');
    ASSERT_NE(split, std::string::npos) << c.name << "\n" << run.errors;
    std::string mailed = run.output.substr(0, split), logged = run.output.substr(split + 1);
    std::string log, mail = c.guard;
    for (const std::string& line : c.lines) {
      log += "listtrim: " + line + "\n";
      if (c.mailed) mail += "<13>Dec 26 04:05:01 listtrim: " + line + "\n";
    }
    EXPECT_EQ(mailed, mail) << c.name;
    EXPECT_EQ(logged, log) << c.name;
  }
}

}  // namespace
