// kalvex: removes one rumor file and closes the gap in the numbered series.
//
//   kalvex <directory> <from> <to>
//
// Deletes "kalvex" <from> ".msg" in the directory, then renames the rumor
// files from + 1 .. to one number down. A missing or wrong argument shows the
// usage screen instead and touches nothing.
#include "core/about.h"
#include "core/command_line.h"
#include "core/file_ops.h"
#include "core/record.h"
#include "core/run.h"
#include "core/series.h"
#include "host/host.h"
#include "rumor/console.h"
#include "rumor/series_number.h"
#include "rumor/usage.h"

namespace {

constexpr char kHelp[] =
    "Usage: kalvex [OPTION]... DIRECTORY FROM TO\n"
    "Deletes the rumor kalvexFROM.msg in the BBS text directory DIRECTORY and\n"
    "renames kalvexFROM+1.msg .. kalvexTO.msg one number down (FROM, TO: 0-255).\n"
    "\n"
    "  -n, --dry-run  change nothing; print what a run would do and end as it would\n"
    "  -v, --verbose  print each change as it is made\n"
    "      --help     print this help and end\n"
    "      --version  print the version and end\n"
    "      --         end of options: no word after it is one\n"
    "\n"
    "Exit status:\n"
    "  0    done, or the usage screen shown (an argument missing or wrong)\n"
    "  2    a rumor not found (0001:0010 FROM, 0001:0020 one to move down)\n"
    "  3    no such directory, or a name too long\n"
    "  5    access denied: a read-only rumor, or a new name taken\n"
    "  8    not enough memory\n"
    "  64   an unknown option\n"
    "  150+ a device failure (150 write-protected, 162 input/output error)\n"
    "  255  broken off by the user (Ctrl-C)\n"
    "A failure prints one line: Runtime error NNN at SSSS:OOOO.\n"
    "Manual: man kalvex (Windows: kalvex.txt)\n";

// The run's records live for the whole run, outside any stack frame.
String255 g_directory;
String255 g_fromText;
String255 g_toText;
String255 g_doomed;
// The names of each rename step; no rumor name is longer than 13 bytes.
ShortString<15> g_oldName;
ShortString<15> g_newName;
// The name the delete or the last rename freed, as the directory spelled it.
FileName g_freed;

// Whether the text could lead a name out of the text directory.
bool HoldsPathSeparator(std::string_view text) {
  return text.find('/') != std::string_view::npos || text.find('\\') != std::string_view::npos;
}

}  // namespace

int main(int argc, char** argv) {
  host::BindProcess(argc, argv);
  StartRun(BreakHandling::kAwaitsConsole);
  const Options options =
      CommandOptions(kOptionHelp | kOptionVersion | kOptionDryRun | kOptionVerbose);
  AnswerOptions(options, "kalvex", kHelp);
  if ((options.given & kOptionDryRun) != 0) {
    StartRecord(Record::kPlan, "kalvex");
  } else if ((options.given & kOptionVerbose) != 0) {
    StartRecord(Record::kDone, "kalvex");
  }
  StartConsole();

  g_directory = Argument(1);
  g_fromText = Argument(2);
  g_toText = Argument(3);
  std::uint8_t from = ParseSeriesNumber(g_fromText.View());
  std::uint8_t to = ParseSeriesNumber(g_toText.View());

  if (g_directory.Empty() || g_fromText.Empty() || g_toText.Empty()) ShowUsage();
  // Only numbers that name a series member as they stand are taken: a value
  // reduced modulo 256 or wrapped to 32 bits, or a text read as 0, would
  // delete one file and close the gap of another, and report success. The
  // words are judged whole, not as the holders above cut them.
  if (!IsSeriesNumber(ArgumentWord(2)) || !IsSeriesNumber(ArgumentWord(3))) ShowUsage();
  if (from > to) ShowUsage();
  // The name to delete is built from the text as typed; it must stay inside
  // the text directory.
  if (HoldsPathSeparator(g_fromText.View())) ShowUsage();

  ChangeDir(g_directory.View());
  g_doomed.Assign("kalvex");
  g_doomed.Append(g_fromText.View());
  g_doomed.Append(".msg");
  EraseFile(g_doomed.View(), g_freed);
  RecordRemoved(g_freed.View());
  ShiftSeriesDown("kalvex", ".msg", from + 1u, to, g_oldName, g_newName, g_freed);
  // The purge on stable storage before the run ends with 0.
  CommitDirectory();
  RecordPlanDone();
  EndRun(0);
}
