// listtrim: removes the first entry of the one-liner list and its companion file.
//
// The list ZORBAVEN.DAT is copied into a temporary without its second line
// (line 1 stays, lines 3 to 12 follow it, always 11 lines); the temporary
// replaces the list; QUELTA1.DAT, the dropped entry's companion, is deleted
// and QUELTA2.DAT .. QUELTA11.DAT move one number down to stay paired with
// their entries. The first failing step ends the run with its report line.
#include "core/about.h"
#include "core/command_line.h"
#include "core/file_ops.h"
#include "core/record.h"
#include "core/run.h"
#include "core/series.h"
#include "host/host.h"
#include "oneliner/due.h"
#include "oneliner/text_file.h"

namespace {

constexpr char kHelp[] =
    "Usage: listtrim [OPTION]... [DIRECTORY]\n"
    "Drops entry 1 (line 2) of ZORBAVEN.DAT in DIRECTORY (default: the current\n"
    "one) with its QUELTA1.DAT, and renames QUELTA2.DAT .. QUELTA11.DAT down one.\n"
    "\n"
    "  -n, --dry-run  change nothing; print what a run would do and end as it would\n"
    "  -v, --verbose  print each change as it is made\n"
    "      --due      change nothing: 0 one entry due, 1 none, 255 two or unsure\n"
    "      --help     print this help and end\n"
    "      --version  print the version and end\n"
    "      --         end of options: no word after it is one\n"
    "\n"
    "Exit status:\n"
    "  0    done; --due: a trim is due\n"
    "  1    --due: no trim is due\n"
    "  2    a file not found: the list, QUELTA1.DAT or one to move down\n"
    "  3    no such directory, or a name too long\n"
    "  5    access denied: read-only, a name taken, the list changed, or locked\n"
    "  8    not enough memory\n"
    "  64   an unknown option\n"
    "  101  the medium is full\n"
    "  150+ a device failure (150 write-protected, 162 input/output error)\n"
    "  255  broken off by the user (Ctrl-C)\n"
    "A failure prints one line: Runtime error NNN at SSSS:OOOO.\n"
    "Manual: man listtrim (Windows: listtrim.txt)\n";

// The run's records live for the whole run, outside any stack frame.
TextFile g_list;
TextFile g_temporary;
String255 g_line;
String255 g_secondName;
// For the record: the entry dropped and the new list's name.
String255 g_dropped;
FileName g_listName;
// The name the last delete or rename freed, as the directory spelled it.
FileName g_freed;

}  // namespace

int main(int argc, char** argv) {
  host::BindProcess(argc, argv);
  StartRun(BreakHandling::kEndsRun);
  const Options options =
      CommandOptions(kOptionHelp | kOptionVersion | kOptionDryRun | kOptionVerbose | kOptionDue);
  AnswerOptions(options, "listtrim", kHelp);
  if ((options.given & kOptionDue) != 0) AnswerDue(ArgumentWord(1));
  if ((options.given & kOptionDryRun) != 0) {
    StartRecord(Record::kPlan, "listtrim");
  } else if ((options.given & kOptionVerbose) != 0) {
    StartRecord(Record::kDone, "listtrim");
  }

  // 1. Into the text directory; no argument means the current one.
  ChangeDir(Argument(1).View());
  // Two runs in one directory share the temporary's name, so one would cut or
  // delete the other's new list: a second run waits here until the first ends.
  // The wait is part of the change of directory and bounded: a directory held
  // for too long fails that step with 5, before anything is changed.
  SetPendingFailure(host::HoldCurrentDirectory());
  RecordFailure("lock the directory", Argument(1).View());
  CheckIo(site::kChangeDir);

  // 2. The temporary is bound in mixed case and renamed in upper case below;
  // the host matches names without regard to case, so both reach one file.
  BindTextFile(g_list, "ZORBAVEN.DAT");
  BindTextFile(g_temporary, "zoRbaven.tmp");

  // 3, 4. The list is opened first, so a missing list leaves no temporary.
  OpenTextForReading(g_list);
  RecordFailure("read", "ZORBAVEN.DAT");
  CheckIo(site::kOpenList);
  // A dry run only looks at what stands at the temporary's name.
  if (RecordKept() == Record::kPlan) {
    PlanTextForWriting(g_temporary);
    NotePlannedFile("zoRbaven.tmp");
  } else {
    CreateTextForWriting(g_temporary, g_list);
  }
  RecordFailure("create", "zoRbaven.tmp");
  CheckIo(site::kCreateTemporary);

  // 5. Line 1 is carried over.
  ReadTextLine(g_list, g_line);
  RecordFailure("read", "ZORBAVEN.DAT");
  CheckIo(site::kReadFirstLine);
  WriteTextLine(g_temporary, g_line.View());
  RecordFailure("write", "zoRbaven.tmp");
  CheckIo(site::kWriteFirstLine);

  // 6. Line 2, entry 1, is dropped.
  ReadTextLine(g_list, g_line);
  RecordFailure("read", "ZORBAVEN.DAT");
  CheckIo(site::kReadDroppedLine);
  if (RecordKept() != Record::kNone) g_dropped = g_line;

  // 7. Lines 3 to 12; past the end of the data they read as empty lines.
  for (std::uint8_t count = 1; count <= 10; ++count) {
    ReadTextLine(g_list, g_line);
    RecordFailure("read", "ZORBAVEN.DAT");
    CheckIo(site::kReadCarriedLine);
    WriteTextLine(g_temporary, g_line.View());
    RecordFailure("write", "zoRbaven.tmp");
    CheckIo(site::kWriteCarriedLine);
  }

  // 8, 9. Closing the temporary puts the whole new list on stable storage.
  CloseTextFile(g_temporary);
  RecordFailure("write", "zoRbaven.tmp");
  CheckIo(site::kCloseTemporary);
  CloseTextFile(g_list);
  RecordFailure("close", "ZORBAVEN.DAT");
  CheckIo(site::kCloseList);

  // 10, 11. The new list takes the old one's place and its spelling. The old
  // one goes only while it is the list that was read, unchanged, and no other
  // case variant of its name would refuse the new list that name: a list the
  // board saved meanwhile stays, with the temporary holding this run's trim.
  EraseReplacedFile("ZORBAVEN.DAT", g_temporary.replaced, g_freed);
  g_listName.Assign(SpelledAsFreed("ZORBAVEN.DAT", g_freed));
  RenameFile("ZORBAVEN.TMP", g_listName.View(), g_freed);
  RecordDropped(g_dropped.View());
  RecordReplaced(g_listName.View(), 11, g_temporary.written);

  // 12, 13. The companion files follow their entries.
  EraseFile("QUELTA1.DAT", g_freed);
  RecordRemoved(g_freed.View());
  ShiftSeriesDown("QUELTA", ".DAT", 2, 11, g_line, g_secondName, g_freed);

  // 14. The run's changes on stable storage before it ends with 0.
  CommitDirectory();
  RecordPlanDone();
  EndRun(0);
}
