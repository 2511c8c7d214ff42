// The table of host/refusal.h.
#include "host/refusal.h"

#include "host/entry_rules.h"

namespace host {
namespace {

// Links a refusal's failure code to the words explaining it, through one remembered table row.
// Refuse stores the row, and RefusalWords reads it back when the error line is built. A later
// refusal overwrites the earlier one.
constexpr Code kPathNotFound = 3;
constexpr Code kAccessDenied = 5;

// Rows are found by their refusal, so order matters only for the first, RowOf's fallback.
constexpr RefusalRow kRows[] = {
    {Refusal::kReadOnly, kAccessDenied, "the file is read-only"},
    {Refusal::kDirectory, kAccessDenied, "the name is a directory"},
    {Refusal::kDevice, kAccessDenied, "the name is a device"},
    {Refusal::kElsewhere, kAccessDenied, "the name leads to a file elsewhere"},
    {Refusal::kNoPlainFile, kAccessDenied, "not a plain file of its own"},
    {Refusal::kSaveInProgress, kAccessDenied,
     "another spelling of the name was saved in the last 10 seconds"},
    {Refusal::kListChanged, kAccessDenied, "the list changed during the run"},
    {Refusal::kSecondSpelling, kAccessDenied, "another spelling of the name stands beside it"},
    {Refusal::kNameTaken, kAccessDenied, "the new name is taken"},
    {Refusal::kMadeFileGone, kAccessDenied, "the file this run made no longer stands at its name"},
    {Refusal::kDirectoryHeld, kAccessDenied,
     "another run kept the directory locked for 10 seconds"},
    {Refusal::kNameTooLong, kPathNotFound, "the name is longer than 79 bytes"},
    {Refusal::kPathTooLong, kPathNotFound, "the path is longer than 127 bytes"},
};

// The words name the waits.
static_assert(kSaveInProgressSeconds == 10 && kHoldWaitSeconds == 10);

// Points into kRows, so nothing is allocated or freed; null means no refusal is kept.
const RefusalRow* g_kept = nullptr;

}  // namespace

const RefusalRow& RowOf(Refusal why) {
  for (const RefusalRow& row : kRows)
    if (row.why == why) return row;
  return kRows[0];
}

Code Refuse(Refusal why) {
  g_kept = &RowOf(why);
  return g_kept->code;
}

// CodeOfError calls this, so an old refusal's words can't describe a later system error that also
// maps to 5.
void ForgetRefusal() { g_kept = nullptr; }

// After kNameTooLong, code 3 gets its words while 5 gets null, and SystemMessage falls back to the
// system's text.
const char* RefusalWords(Code code) {
  return g_kept != nullptr && g_kept->code == code ? g_kept->words : nullptr;
}

}  // namespace host
