// kalvex end to end: the real program on a fresh directory per case, with the
// exact exit code, the exact bytes on standard output and every name and byte
// in the directory afterwards.
//
// The usage screen is told from outside by exit 0, nothing on standard output
// and a directory left as it was (the runs have no terminal to draw on).
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/dry_run.h"
#include "tests/support/run_program.h"

namespace {

using testing_support::ProgramPath;
using testing_support::ReportLine;
using testing_support::RunOptions;
using testing_support::RunProgram;
using testing_support::TempDir;

// Relative path -> bytes; a name with a '/' lies in a subdirectory.
using Files = std::map<std::string, std::string>;

std::string Rumor(int n) { return "kalvex" + std::to_string(n) + ".msg"; }
std::string Body(int n) { return "rumor " + std::to_string(n) + "\r\n"; }

// kalvex<first>.msg .. kalvex<last>.msg holding the bodies of first + shift ..
// last + shift: Members(3, 9, 1) is the series after 4..10 moved down.
Files Members(int first, int last, int shift = 0) {
  Files files;
  for (int n = first; n <= last; ++n) files[Rumor(n)] = Body(n + shift);
  return files;
}

// The same in another spelling of the prefix and extension: Spelled("KALVEX",
// ".MSG", 2, 4) is KALVEX2.MSG .. KALVEX4.MSG.
Files Spelled(const std::string& prefix, const std::string& extension, int first, int last,
              int shift = 0) {
  Files files;
  for (int n = first; n <= last; ++n)
    files[prefix + std::to_string(n) + extension] = Body(n + shift);
  return files;
}

Files operator+(Files a, const Files& b) {
  a.insert(b.begin(), b.end());
  return a;
}

Files Without(Files files, const std::string& name) {
  files.erase(name);
  return files;
}

// Every file below path, subdirectories included, by relative path; an empty
// directory shows as "<dir>".
void Snapshot(const std::string& root, const std::string& relative, Files& out) {
  std::string path = relative.empty() ? root : root + "/" + relative;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return;
  bool empty = true;
  while (const dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    empty = false;
    std::string child = relative.empty() ? name : relative + "/" + name;
    struct stat status;
#ifdef _WIN32
    if (stat((root + "/" + child).c_str(), &status) != 0) continue;  // no links to follow
#else
    if (lstat((root + "/" + child).c_str(), &status) != 0) continue;
#endif
    if (S_ISDIR(status.st_mode)) {
      Snapshot(root, child, out);
    } else {
      FILE* file = std::fopen((root + "/" + child).c_str(), "rb");
      std::string bytes;
      char buffer[512];
      for (std::size_t got;
           file != nullptr && (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        bytes.append(buffer, got);
      if (file != nullptr) (void)std::fclose(file);  // only read
      out[child] = bytes;
    }
  }
  closedir(dir);
  if (empty && !relative.empty()) out[relative] = "<dir>";
}

Files Snapshot(const TempDir& dir) {
  Files files;
  Snapshot(dir.path(), "", files);
  return files;
}

void Lay(const TempDir& dir, const Files& files) {
  for (const auto& [name, bytes] : files) {
    for (std::size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1))
#ifdef _WIN32
      mkdir((dir / name.substr(0, slash)).c_str());
#else
      mkdir((dir / name.substr(0, slash)).c_str(), 0755);
#endif
    dir.Write(name, bytes);
  }
}

// A leading "@" in an argument stands for the test's directory.
std::vector<std::string> Arguments(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const std::string& arg : args)
    out.push_back(!arg.empty() && arg[0] == '@' ? dir.path() + arg.substr(1) : arg);
  return out;
}

struct PurgeCase {
  std::string name;
  Files before;
  std::vector<std::string> args;
  int exitCode;
  std::string output;
  Files after;
  std::vector<std::string> readOnly = {};  // files laid with no write bit at all
};

void PrintTo(const PurgeCase& c, std::ostream* out) { *out << c.name; }

class Purge : public testing::TestWithParam<PurgeCase> {};

TEST_P(Purge, Run) {
  const PurgeCase& c = GetParam();
  TempDir dir;
  Lay(dir, c.before);
  for (const std::string& name : c.readOnly) ASSERT_EQ(chmod((dir / name).c_str(), 0444), 0);

  RunOptions options;
  options.workingDirectory = dir.path();
  auto result = RunProgram(ProgramPath("kalvex"), Arguments(dir, c.args), options);

  EXPECT_EQ(result.exitCode, c.exitCode);
  EXPECT_EQ(result.output, c.output);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(Snapshot(dir), c.after);

  // The same case as a dry run and with the record, each on a copy of its
  // own: the plan changes nothing, ends as the run does, and names the
  // changes the record names, in the same order.
  TempDir planned;
  TempDir recorded;
  for (const TempDir* copy : {&planned, &recorded}) {
    Lay(*copy, c.before);
    for (const std::string& name : c.readOnly) ASSERT_EQ(chmod((*copy / name).c_str(), 0444), 0);
  }
  const auto before = testing_support::EntryFacts(planned.path());
  auto withOption = [&](const TempDir& copy, const std::string& option) {
    std::vector<std::string> args = Arguments(copy, c.args);
    args.insert(args.begin(), option);
    RunOptions in = options;
    in.workingDirectory = copy.path();
    return RunProgram(ProgramPath("kalvex"), args, in);
  };
  auto plan = withOption(planned, "-n");
  auto record = withOption(recorded, "-v");
  EXPECT_EQ(testing_support::EntryFacts(planned.path()), before);
  EXPECT_EQ(plan.exitCode, c.exitCode);
  EXPECT_EQ(record.exitCode, c.exitCode);
  EXPECT_EQ(Snapshot(recorded), c.after);
  EXPECT_EQ(testing_support::InRecordTense(plan.output), record.output);
  auto placed = [](std::string text, const TempDir& copy) {
    for (std::size_t at; (at = text.find(copy.path())) != std::string::npos;)
      text.replace(at, copy.path().size(), "@");
    return text;
  };
  EXPECT_EQ(placed(plan.errors, planned), placed(record.errors, recorded));
}

const Files kSeries = Members(0, 10);

INSTANTIATE_TEST_SUITE_P(
    Moves, Purge,
    testing::Values(
        PurgeCase{"Typical", kSeries, {"@", "3", "10"}, 0, "", Members(0, 2) + Members(3, 9, 1)},
        PurgeCase{"WordsAfterTheThirdIgnored",
                  kSeries,
                  {"@", "3", "10", "junk", "7"},
                  0,
                  "",
                  Members(0, 2) + Members(3, 9, 1)},
        PurgeCase{"GapStopsAtTheMissingMember",
                  Without(kSeries, Rumor(7)),
                  {"@", "3", "10"},
                  2,
                  ReportLine(2, site::kRenameFile),
                  Members(0, 2) + Members(3, 5, 1) + Members(8, 10)},
        PurgeCase{"FromEqualsTo", kSeries, {"@", "3", "3"}, 0, "", Without(kSeries, Rumor(3))},
        PurgeCase{
            "TopMemberAlone", Members(253, 255), {"@", "255", "255"}, 0, "", Members(253, 254)},
        PurgeCase{"UpToTheTop",
                  Members(253, 255),
                  {"@", "254", "255"},
                  0,
                  "",
                  Members(253, 253) + Members(254, 254, 1)},
        PurgeCase{"ToBeyondTheEnd",
                  Members(0, 5),
                  {"@", "2", "8"},
                  2,
                  ReportLine(2, site::kRenameFile),
                  Members(0, 1) + Members(2, 4, 1)},
        // The deletion takes the text as typed, the renumbering its number.
        PurgeCase{"LeadingZeroDeletesTheTypedName",
                  Files{{"kalvex07.msg", "typed"}} + Members(8, 9),
                  {"@", "07", "9"},
                  0,
                  "",
                  Members(7, 8, 1)},
        PurgeCase{"LeadingZeroBesideThePlainName",
                  Files{{"kalvex07.msg", "typed"}} + Members(7, 8),
                  {"@", "07", "8"},
                  5,
                  ReportLine(5, site::kRenameFile),
                  Members(7, 8)},
        PurgeCase{"PlusSign",
                  Files{{"kalvex+5.msg", "typed"}} + Members(5, 7),
                  {"@", "+5", "7"},
                  5,
                  ReportLine(5, site::kRenameFile),
                  Members(5, 7)},
        PurgeCase{"PlusSignAlone",
                  Files{{"kalvex+5.msg", "typed"}} + Members(6, 7),
                  {"@", "+5", "7"},
                  0,
                  "",
                  Members(5, 6, 1)},
        PurgeCase{"Hexadecimal",
                  Files{{"kalvex$5.msg", "typed"}} + Members(6, 7),
                  {"@", "$5", "$7"},
                  0,
                  "",
                  Members(5, 6, 1)},
        PurgeCase{"NegativeZero",
                  Files{{"kalvex-0.msg", "typed"}} + Members(1, 2),
                  {"@", "-0", "2"},
                  0,
                  "",
                  Members(0, 1, 1)},
        // A word of 255 bytes is still a number.
        PurgeCase{"LongestWordForTo",
                  Members(3, 5),
                  {"@", "3", std::string(254, '0') + "5"},
                  0,
                  "",
                  Members(3, 4, 1)},
        // Names as a DOS emulator writes them are found; each renamed file
        // takes the spelling of the name it moves onto.
        PurgeCase{
            "UpperCaseNames",
            Files{{"KALVEX2.MSG", Body(2)},
                  {"KALVEX3.MSG", Body(3)},
                  {"KALVEX4.MSG", Body(4)},
                  {"KALVEX5.MSG", Body(5)}},
            {"@", "3", "5"},
            0,
            "",
            Files{{"KALVEX2.MSG", Body(2)}, {"KALVEX3.MSG", Body(4)}, {"KALVEX4.MSG", Body(5)}}},
        // A name made to share an unkeyed hash with kalvex5.msg is a plain
        // file beside the series.
        PurgeCase{"ANameForgedForAMembersKeyChangesNothing",
                  kSeries + Files{{"ZORBAVENDAT-#[O]AR9)WFB", "forged"}},
                  {"@", "3", "10"},
                  0,
                  "",
                  Members(0, 2) + Members(3, 9, 1) + Files{{"ZORBAVENDAT-#[O]AR9)WFB", "forged"}}},
        // Here a base name of nine characters is its own file.
        PurgeCase{"ThreeDigitsBesideTwo",
                  Members(10, 11) + Members(99, 101),
                  {"@", "99", "101"},
                  0,
                  "",
                  Members(10, 11) + Members(99, 100, 1)},
        PurgeCase{"TwoDigitsBesideThree",
                  Members(10, 11) + Members(100, 101),
                  {"@", "10", "11"},
                  0,
                  "",
                  Members(10, 10, 1) + Members(100, 101)}),
    [](const testing::TestParamInfo<PurgeCase>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(Failures, Purge,
                         testing::Values(PurgeCase{"NoSuchDirectory",
                                                   kSeries,
                                                   {"@/absent", "3", "10"},
                                                   3,
                                                   ReportLine(3, site::kChangeDir),
                                                   kSeries},
                                         PurgeCase{"NoSuchDrive",
                                                   kSeries,
                                                   {"q:", "3", "10"},
                                                   15,
                                                   ReportLine(15, site::kChangeDir),
                                                   kSeries},
                                         PurgeCase{"NoFileToDelete",
                                                   Without(kSeries, Rumor(3)),
                                                   {"@", "3", "10"},
                                                   2,
                                                   ReportLine(2, site::kEraseFile),
                                                   Without(kSeries, Rumor(3))},
                                         PurgeCase{"ReadOnlyRumor",
                                                   kSeries,
                                                   {"@", "3", "10"},
                                                   5,
                                                   ReportLine(5, site::kEraseFile),
                                                   kSeries,
                                                   {Rumor(3)}}),
                         [](const testing::TestParamInfo<PurgeCase>& info) {
                           return info.param.name;
                         });

// A rename onto a case variant of the name that the step just before freed
// takes that name's spelling; any other rename takes the name as built.
INSTANTIATE_TEST_SUITE_P(
    Spelling, Purge,
    testing::Values(
        PurgeCase{"UpperSeriesStaysUpper",
                  Spelled("KALVEX", ".MSG", 2, 5),
                  {"@", "2", "5"},
                  0,
                  "",
                  Spelled("KALVEX", ".MSG", 2, 4, 1)},
        PurgeCase{"LowerSeriesStaysLower", Members(2, 5), {"@", "2", "5"}, 0, "", Members(2, 4, 1)},
        PurgeCase{
            "MixedSeriesKeepsEachNumbersSpelling",
            Files{{"Kalvex2.msg", Body(2)},
                  {"KALVEX3.MSG", Body(3)},
                  {"kalvex4.msg", Body(4)},
                  {"KaLvEx5.MsG", Body(5)}},
            {"@", "2", "5"},
            0,
            "",
            Files{{"Kalvex2.msg", Body(3)}, {"KALVEX3.MSG", Body(4)}, {"kalvex4.msg", Body(5)}}},
        PurgeCase{"UpperThenLower",
                  Spelled("KALVEX", ".MSG", 2, 4) + Members(5, 7),
                  {"@", "2", "7"},
                  0,
                  "",
                  Spelled("KALVEX", ".MSG", 2, 4, 1) + Members(5, 6, 1)},
        PurgeCase{"LowerThenUpper",
                  Members(2, 4) + Spelled("KALVEX", ".MSG", 5, 7),
                  {"@", "3", "7"},
                  0,
                  "",
                  Members(2, 2) + Members(3, 4, 1) + Spelled("KALVEX", ".MSG", 5, 6, 1)},
        // The typed name freed is no case variant of the first new name.
        PurgeCase{"FirstTargetAfterATypedNameAsBuilt",
                  Files{{"KALVEX07.MSG", "typed"}} + Spelled("KALVEX", ".MSG", 8, 9),
                  {"@", "07", "9"},
                  0,
                  "",
                  Members(7, 7, 1) + Spelled("KALVEX", ".MSG", 8, 8, 1)},
        PurgeCase{"GapKeepsTheSpellingsOfTheMovedMembers",
                  Without(Spelled("KALVEX", ".MSG", 2, 7), "KALVEX5.MSG"),
                  {"@", "2", "7"},
                  2,
                  ReportLine(2, site::kRenameFile),
                  Spelled("KALVEX", ".MSG", 2, 3, 1) + Spelled("KALVEX", ".MSG", 6, 7)}),
    [](const testing::TestParamInfo<PurgeCase>& info) { return info.param.name; });

// The rename never replaces a file, whatever the case of its name. (Names that
// differ only in case are one file on Windows.)
#ifndef _WIN32
INSTANTIATE_TEST_SUITE_P(CaseFailures, Purge,
                         testing::Values(PurgeCase{"TargetTakenInOtherCase",
                                                   Members(3, 5) + Files{{"KALVEX3.MSG", "other"}},
                                                   {"@", "3", "5"},
                                                   5,
                                                   ReportLine(5, site::kRenameFile),
                                                   Members(4, 5) + Files{{"KALVEX3.MSG", "other"}}},
                                         // The source is the variant first in byte order; the
                                         // other variant of its name still blocks the next rename.
                                         PurgeCase{"VariantLeftBehindBlocksTheNextRename",
                                                   Files{{"KALVEX3.MSG", Body(3)},
                                                         {"KALVEX4.MSG", "first"},
                                                         {"Kalvex4.msg", "second"},
                                                         {"KALVEX5.MSG", Body(5)}},
                                                   {"@", "3", "5"},
                                                   5,
                                                   ReportLine(5, site::kRenameFile),
                                                   Files{{"KALVEX3.MSG", "first"},
                                                         {"Kalvex4.msg", "second"},
                                                         {"KALVEX5.MSG", Body(5)}}}),
                         [](const testing::TestParamInfo<PurgeCase>& info) {
                           return info.param.name;
                         });
#endif

// Besides the series, the files a faulty reading of the arguments would reach:
// the names built from the texts, and names in subdirectories.
const Files kBait = kSeries + Files{{"kalvexabc.msg", "abc"},
                                    {"kalvex5x.msg", "5x"},
                                    {"kalvex300.msg", "300"},
                                    {"kalvex256.msg", "256"},
                                    {"kalvex-1.msg", "-1"},
                                    {"kalvex$100.msg", "$100"},
                                    {"kalvex.msg", "empty"},
#ifndef _WIN32
                                    // Windows drops a name's trailing dots.
                                    {"kalvex../x.msg", "up"},
#endif
                                    {"kalvexa/b.msg", "down"},
                                    {"kalvex-$10.msg", "-$10"},
                                    {"kalvex-$FFFFFFFB.msg", "wraps to 5"}};

PurgeCase Usage(std::string name, std::vector<std::string> args) {
  return PurgeCase{std::move(name), kBait, std::move(args), 0, "", kBait};
}

INSTANTIATE_TEST_SUITE_P(
    UsageScreen, Purge,
    testing::Values(
        Usage("NoArguments", {}), Usage("DirectoryOnly", {"@"}), Usage("NoTo", {"@", "3"}),
        Usage("FromAboveTo", {"@", "5", "3"}), Usage("EmptyFrom", {"@", "", "5"}),
        Usage("EmptyTo", {"@", "3", ""}), Usage("FromAbove255", {"@", "300", "10"}),
        Usage("ToAbove255", {"@", "10", "300"}), Usage("From256", {"@", "256", "256"}),
        Usage("To256", {"@", "0", "256"}), Usage("NegativeFrom", {"@", "-1", "5"}),
        Usage("NegativeTo", {"@", "0", "-1"}), Usage("NegativeHexFrom", {"@", "-$10", "5"}),
        Usage("HexFromAbove255", {"@", "$100", "10"}), Usage("HexToAbove255", {"@", "0", "$100"}),
        Usage("LettersFrom", {"@", "abc", "5"}), Usage("LettersTo", {"@", "0", "abc"}),
        Usage("TrailingLetterFrom", {"@", "5x", "10"}), Usage("FromLeadsUp", {"@", "../x", "10"}),
        Usage("FromLeadsDown", {"@", "a/b", "10"}), Usage("ToWithSlash", {"@", "0", "a/b"}),
        // The value as typed, before a 32-bit wrap, and the whole
        // word, not the 255 bytes a holder keeps of it.
        Usage("WrappedNegativeHexFrom", {"@", "-$FFFFFFFB", "7"}),
        Usage("WrappedNegativeHexTo", {"@", "0", "-$FFFFFFFF"}),
        Usage("LongWordFrom", {"@", std::string(255, '0') + "3", "5"}),
        Usage("LongWordTo", {"@", "0", std::string(255, '0') + "9"})),
    [](const testing::TestParamInfo<PurgeCase>& info) { return info.param.name; });

}  // namespace
