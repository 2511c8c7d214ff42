// The record a run keeps of its changes when asked to (--verbose): one line
// on standard output as each change is made, and for a failing step one line
// on standard error with the system's own words, before the report line.
// A dry run (--dry-run) writes the same lines for the changes it would make.
//
// Writing the record never changes the run: a write that fails (a closed
// pipe, a full disk, a closed descriptor) is let go, and the run goes on to
// the end it would have without the record. A run that keeps no record
// writes nothing here and makes no call to the system for it.
#pragma once

#include <cstddef>
#include <string_view>

enum class Record {
  kNone,
  kDone,  // --verbose: "removed 'X'" as each change is made
  kPlan,  // --dry-run: "would remove 'X'", nothing made
};

// From here on the run keeps the record, for the program named.
void StartRecord(Record record, std::string_view program);
Record RecordKept();

void RecordRemoved(std::string_view name);
void RecordRenamed(std::string_view oldName, std::string_view newName);
// The entry dropped from the list, its bytes outside printable ASCII as \xHH.
void RecordDropped(std::string_view entry);
void RecordReplaced(std::string_view name, unsigned lines, std::size_t bytes);
// A dry run that found nothing in its way: the line that says so, and what
// only the run itself could meet.
void RecordPlanDone();
// Where a step failed (a failure pending): "program: cannot <step> 'name':
// <the system's words>" on standard error ("... 'name' to 'newName': ..." for
// a rename). Nothing when no failure is pending or no record is kept.
void RecordFailure(std::string_view step, std::string_view name, std::string_view newName = {});
