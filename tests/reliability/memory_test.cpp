// Memory the system refuses a run: code 8 and its report line at the place of
// the step that asked for it, the terminal given back, never an abort.
//
// strace refuses the heap from a chosen moment on: every brk from then on
// leaves the break where it was and every mmap (mmap2 on 32-bit CPUs, where
// the C library maps memory through it) answers ENOMEM, so malloc has nowhere
// left to turn. (The brk is answered 0: the C library takes any break below
// the one it asked for as a refusal, as the kernel's own answer is, and would
// take an injected error number for a break that moved.) The moment is found
// on a run of the same directory without a refusal, by a call the run itself
// makes, never by how the C library orders its own heap calls: the C
// library's first call for heap (its first brk once the loader has set up the
// process with set_robust_list: the loader takes its own memory as mappings,
// and a refusal there is the loader's "out of memory" before any of the run's
// code), the mapping that holds a command line too long for the heap the run
// starts with, or the step's own first call; the brk and mmap calls before it
// are counted.
//
// Once listtrim's temporary exists, its step still asks for memory (to copy
// the list's access ACL and user.* attributes onto it), but little, and the C
// library would give that from the heap it already holds. Those runs map
// every allocation on its own (glibc's mmap threshold 0, set in the run's
// environment) so that each asks the system, and the temporary must be gone
// again after the refusal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/reliability/traced_run.h"
#include "tests/support/run_program.h"
#ifdef BBS_MEMORY_ON_TERMINAL
#include "tests/rumor/screen_terminal.h"
#endif

namespace {

using testing_support::ProgramPath;
using testing_support::ReportLine;
using testing_support::RunProgram;
using testing_support::TempDir;
using Listing = std::map<std::string, std::string>;

// Enough other files that the kept entries outgrow the heap the run starts
// with, so that reading them must ask the system for more.
constexpr int kOtherFiles = 5000;

// From which call on the heap is refused.
enum class From {
  kStart,            // from the C library's first call for heap, before main
  kCommandLine,      // the mapping that holds the long command line, and every heap call after it
  kAfterChdir,       // every call after the change into the text directory (its search check)
  kAfterCreation,    // every call after the temporary's creation (the ACL copy's first)
  kAfterAttributes,  // every call after the model's attributes are listed (their values' copy)
};

// What the run's environment must hold for the moment: after the creation,
// every allocation mapped on its own.
std::vector<std::string> SettingsFor(From from) {
  if (from == From::kAfterCreation || from == From::kAfterAttributes)
    return {"GLIBC_TUNABLES=glibc.malloc.mmap_threshold=0"};
  return {};
}

// Why memory cannot be refused to the programs here, or empty when it can.
std::string WhyNotHere() {
#ifdef BBS_SANITIZED_PROGRAMS
  return "the sanitizers' allocator ends a run itself when the system refuses it memory";
#else
  return traced_run::WhyNoStrace();
#endif
}

// The system call that maps memory for the C library's heap.
const std::string kMmap = sizeof(void*) == 4 ? "mmap2" : "mmap";

// strace's when= numbers of the first brk and the first mmap refused.
struct Moment {
  int brk = 1;
  int mmap = 1;
};

// Six words of a hundred thousand letters: a command line that the C library
// must map memory of its own for (its threshold for a mapping is 128 KiB), so
// that the mapping is found by its length. (One word may be at most 128 KiB.)
const std::string kLongWord(100000, 'x');
constexpr int kLongWords = 6;
constexpr long long kLongLine = kLongWords * 100001LL - 1;
const std::vector<std::string> kLongCommandLine(kLongWords, kLongWord);

// The length an mmap call asks for (its second argument), or 0.
long long MappedLength(const traced_run::Call& call) {
  std::size_t comma = call.args.find(", ");
  return comma == std::string::npos ? 0 : std::atoll(call.args.c_str() + comma + 2);
}

Moment MomentOf(const std::vector<traced_run::Call>& calls, From from) {
  std::size_t at = 0;
  auto find = [&](auto is) {
    while (at < calls.size() && !is(calls[at])) ++at;
  };
  auto named = [](const char* name) {
    return [name](const traced_run::Call& call) { return call.name == name; };
  };
  switch (from) {
    case From::kStart:
      find(named("set_robust_list"));
      find(named("brk"));
      break;
    case From::kCommandLine:
      find(named("set_robust_list"));
      find([](const traced_run::Call& call) {
        return call.name == kMmap && MappedLength(call) >= kLongLine;
      });
      break;
    case From::kAfterChdir:
      find(named("faccessat2"));
      ++at;
      break;
    case From::kAfterCreation:
      find([](const traced_run::Call& call) {
        return call.name == "openat" && call.args.find("O_CREAT") != std::string::npos &&
               !call.strings.empty() && call.strings[0] == "zoRbaven.tmp";
      });
      ++at;
      break;
    case From::kAfterAttributes:
      find(named("flistxattr"));
      ++at;
      break;
  }
  EXPECT_LT(at, calls.size()) << "the moment never came in the run without a refusal";
  Moment moment;
  for (std::size_t i = 0; i < at && i < calls.size(); ++i) {
    moment.brk += calls[i].name == "brk";
    moment.mmap += calls[i].name == kMmap;
  }
  return moment;
}

// Traces the heap calls and the marks of the moments, changing nothing.
const std::vector<std::string> kCounting = {"brk:delay_exit=1:when=65535",
                                            kMmap + ":delay_exit=1:when=65535",
                                            "set_robust_list:delay_exit=1:when=65535",
                                            "faccessat2:delay_exit=1:when=65535",
                                            "ioctl:delay_exit=1:when=65535",
                                            "openat:delay_exit=1:when=65535",
                                            "flistxattr:delay_exit=1:when=65535"};

std::vector<std::string> Refusing(Moment moment) {
  return {"brk:retval=0:when=" + std::to_string(moment.brk) + "+",
          kMmap + ":error=ENOMEM:when=" + std::to_string(moment.mmap) + "+"};
}

std::string Rumor(int n) { return "rumor " + std::to_string(n) + "\r\n"; }

Listing Rumors(bool upper) {
  Listing rumors;
  for (int n = 0; n <= 3; ++n)
    rumors[(upper ? "KALVEX" : "kalvex") + std::to_string(n) + (upper ? ".MSG" : ".msg")] =
        Rumor(n);
  return rumors;
}

Listing List(const std::string& name) {
  Listing files;
  std::string list;
  for (int n = 1; n <= 14; ++n) list += "one-liner " + std::to_string(n) + "\r\n";
  files[name] = list;
  for (int n = 1; n <= 11; ++n) files["QUELTA" + std::to_string(n) + ".DAT"] = "entry";
  return files;
}

bool Other(const std::string& name) { return name.rfind("other", 0) == 0; }

void Lay(const TempDir& dir, const Listing& files) {
  for (const auto& [name, bytes] : files) dir.Write(name, bytes);
  for (int n = 0; n < kOtherFiles; ++n) {
    std::ofstream(dir / ("other" + std::to_string(n) + ".txt"));
  }
}

// What the run left, the other files aside, and how many of those.
Listing Left(const TempDir& dir, int& others) {
  Listing left;
  others = 0;
  for (const auto& [name, bytes] : dir.Contents()) {
    if (Other(name)) {
      ++others;
    } else {
      left[name] = bytes;
    }
  }
  return left;
}

struct Case {
  const char* name;
  const char* program;
  Listing before;
  std::vector<std::string> args;  // after the directory
  From from;
  FailureLocation place;  // where 8 is reported
  Listing after;
  std::vector<std::string> onList{};  // a command given the list before the run, or none
};

Listing Without(Listing files, const std::string& name) {
  files.erase(name);
  return files;
}

const Case kCases[] = {
    // Refused before main: the run's first step reports it, before it changes anything.
    {"KalvexWithNoHeapAtAll",
     "kalvex",
     Rumors(false),
     {"0", "3"},
     From::kStart,
     site::kChangeDir,
     Rumors(false)},
    {"ListtrimWithNoHeapAtAll",
     "listtrim",
     List("ZORBAVEN.DAT"),
     {},
     From::kStart,
     site::kChangeDir,
     List("ZORBAVEN.DAT")},
    {"ListtrimCommandLine", "listtrim", List("ZORBAVEN.DAT"), kLongCommandLine, From::kCommandLine,
     site::kChangeDir, List("ZORBAVEN.DAT")},
    // The first match without regard to case reads the directory.
    {"KalvexEraseFile",
     "kalvex",
     Rumors(true),
     {"0", "3"},
     From::kAfterChdir,
     site::kEraseFile,
     Rumors(true)},
    {"KalvexRenameFile",
     "kalvex",
     Rumors(false),
     {"0", "3"},
     From::kAfterChdir,
     site::kRenameFile,
     Without(Rumors(false), "kalvex0.msg")},
    {"ListtrimOpenList",
     "listtrim",
     List("zorbaven.dat"),
     {},
     From::kAfterChdir,
     site::kOpenList,
     List("zorbaven.dat")},
    {"ListtrimCreateTemporary",
     "listtrim",
     List("ZORBAVEN.DAT"),
     {},
     From::kAfterChdir,
     site::kCreateTemporary,
     List("ZORBAVEN.DAT")},
    // Refused once the temporary exists, while it takes the list's ACL and
    // its user.* attributes: the step removes it again.
    {"ListtrimCopyAccessList",
     "listtrim",
     List("ZORBAVEN.DAT"),
     {},
     From::kAfterCreation,
     site::kCreateTemporary,
     List("ZORBAVEN.DAT"),
     {"setfacl", "-m", "u:4243:rw-"}},
    {"ListtrimCopyUserAttributes",
     "listtrim",
     List("ZORBAVEN.DAT"),
     {},
     From::kAfterAttributes,
     site::kCreateTemporary,
     List("ZORBAVEN.DAT"),
     {"setfattr", "-n", "user.DOSATTRIB", "-v", "0x20"}},
};

// Gives the list in dir what c asks for; why it cannot, or empty.
std::string GiveList(const Case& c, const TempDir& dir) {
  if (c.onList.empty()) return "";
#ifdef BBS_GENERIC_POSIX
  (void)dir;
  return "built on generic POSIX calls only, which copy no ACLs or extended attributes";
#else
  if (RunProgram("sh", {"-c", "command -v " + c.onList[0]}).exitCode != 0)
    return c.onList[0] + " is not installed";
  std::vector<std::string> args(c.onList.begin() + 1, c.onList.end());
  args.push_back(dir / "ZORBAVEN.DAT");
  if (RunProgram(c.onList[0], args).exitCode != 0)
    return "the file system here keeps no " +
           std::string(c.onList[0] == "setfacl" ? "ACLs" : "user.* extended attributes");
  return "";
#endif
}

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class MemoryRefused : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (std::string why = WhyNotHere(); !why.empty()) GTEST_SKIP() << why;
  }
};

TEST_P(MemoryRefused, Is8AtTheStepsPlace) {
  const Case& c = GetParam();
  TempDir scratch;
  std::vector<std::string> args{""};
  args.insert(args.end(), c.args.begin(), c.args.end());

  const std::vector<std::string> settings = SettingsFor(c.from);
  Moment moment;
  {
    TempDir dir;
    Lay(dir, c.before);
    if (std::string why = GiveList(c, dir); !why.empty()) GTEST_SKIP() << why;
    args[0] = dir.path();
    traced_run::Result counted =
        traced_run::Run(ProgramPath(c.program), args, kCounting, scratch.path(), settings);
    ASSERT_EQ(counted.exitCode, 0) << counted.output;
    moment = MomentOf(traced_run::ParseTrace(counted.trace), c.from);
  }
  TempDir dir;
  Lay(dir, c.before);
  ASSERT_EQ(GiveList(c, dir), "");
  args[0] = dir.path();
  traced_run::Result refused =
      traced_run::Run(ProgramPath(c.program), args, Refusing(moment), scratch.path(), settings);
  EXPECT_NE(refused.trace.find("(INJECTED)"), std::string::npos)
      << "the run never asked for more memory";
  EXPECT_EQ(refused.signal, 0);
  EXPECT_EQ(refused.errors, "");
  EXPECT_EQ(refused.exitCode, 8);
  EXPECT_EQ(refused.output, ReportLine(8, c.place));
  int others = 0;
  EXPECT_EQ(Left(dir, others), c.after);
  EXPECT_EQ(others, kOtherFiles);
}

INSTANTIATE_TEST_SUITE_P(Steps, MemoryRefused, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

#ifdef BBS_MEMORY_ON_TERMINAL

using testing_support::RunOnTerminal;
using testing_support::TerminalResult;
using testing_support::TerminalRun;
using testing_support::TerminalScreen;

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// kalvex under strace on a pseudo-terminal, its standard output to a file.
TerminalResult RunKalvexOnTerminal(const TempDir& scratch, const std::vector<std::string>& injects,
                                   const std::vector<std::string>& args) {
  TerminalRun run;
  run.program = access("/usr/bin/strace", X_OK) == 0 ? "/usr/bin/strace" : "/bin/strace";
  run.args = {"-f", "-qq", "-s", "0", "-o", scratch / "trace"};
  std::string traced;
  for (const std::string& inject : injects) {
    traced += (traced.empty() ? "" : ",") + inject.substr(0, inject.find(':'));
    run.args.insert(run.args.end(), {"-e", "inject=" + inject});
  }
  run.args.insert(run.args.end(), {"-e", "trace=" + traced, ProgramPath("kalvex")});
  run.args.insert(run.args.end(), args.begin(), args.end());
  run.stdoutPath = scratch / "stdout";
  TerminalScreen screen(run.rows, run.columns);
  return RunOnTerminal(run, screen);
}

void ExpectModesAsBefore(const TerminalResult& result) {
  constexpr tcflag_t kModes = ECHO | ECHOCTL | ECHONL | NOFLSH | ICANON | ISIG;
  EXPECT_EQ(result.after.c_lflag & kModes, result.before.c_lflag & kModes);
  EXPECT_NE(result.after.c_lflag & ECHO, 0u);
}

class MemoryOnTerminal : public testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = WhyNotHere(); !why.empty()) GTEST_SKIP() << why;
  }
};

// With no heap at all the usage screen's first place reports 8: drawing
// itself takes no memory, so its first write shows, and then the check after
// it ends the run with the colours reset and the terminal as it was.
TEST_F(MemoryOnTerminal, TheUsageScreenWithNoHeapAtAllReports8AtItsFirstPlace) {
  TempDir scratch;
  TerminalResult counted = RunKalvexOnTerminal(scratch, kCounting, {});
  ASSERT_EQ(counted.exitCode, 0);
  ASSERT_NE(counted.bytes, "");
  Moment moment = MomentOf(traced_run::ParseTrace(ReadWhole(scratch / "trace")), From::kStart);
  TerminalResult refused = RunKalvexOnTerminal(scratch, Refusing(moment), {});
  EXPECT_EQ(refused.signal, 0);
  EXPECT_EQ(refused.exitCode, 8);
  EXPECT_EQ(ReadWhole(scratch / "stdout"), ReportLine(8, site::kUsageBlankLine));
  EXPECT_TRUE(refused.bytes.ends_with("\x1b[0m")) << refused.bytes;
  ExpectModesAsBefore(refused);
}

// A purge stopped by memory refused gives the terminal back as it found it.
TEST_F(MemoryOnTerminal, APurgeStoppedBy8GivesTheTerminalBack) {
  TempDir scratch;
  TempDir dir;
  Lay(dir, Rumors(false));
  Moment moment;
  {
    TempDir counting;
    Lay(counting, Rumors(false));
    TerminalResult counted = RunKalvexOnTerminal(scratch, kCounting, {counting.path(), "0", "3"});
    ASSERT_EQ(counted.exitCode, 0);
    moment = MomentOf(traced_run::ParseTrace(ReadWhole(scratch / "trace")), From::kAfterChdir);
  }
  TerminalResult refused = RunKalvexOnTerminal(scratch, Refusing(moment), {dir.path(), "0", "3"});
  EXPECT_EQ(refused.signal, 0);
  EXPECT_EQ(refused.exitCode, 8);
  EXPECT_EQ(ReadWhole(scratch / "stdout"), ReportLine(8, site::kRenameFile));
  EXPECT_EQ(refused.bytes, "");
  ExpectModesAsBefore(refused);
}

#endif

}  // namespace
