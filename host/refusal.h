// The host's own refusals: a step the host stops by a rule of its own, where
// the system itself would have let the call through (a read-only file for
// root, the list saved meanwhile, a second spelling, the directory held). Each
// is kept beside the code it answers, with words that say why, so that the
// error line of a failure tells the cause instead of the words of some system
// error that happens to share the code.
#pragma once

#include <cstdint>

#include "host/host.h"

namespace host {

enum class Refusal : std::uint8_t {
  kReadOnly,        // a plain file that allows no write at all
  kDirectory,       // a directory where a file step expects a file
  kDevice,          // a device the system reaches by a reserved name
  kElsewhere,       // the name reaches a file elsewhere through a hidden link
  kNoPlainFile,     // the list is a link, a FIFO, a device or a directory
  kSaveInProgress,  // another spelling of the name, modified moments ago
  kListChanged,     // the list is no longer the file the run read
  kSecondSpelling,  // another spelling of the list's name stands beside it
  kNameTaken,       // the new name stands already, in some letter case
  kMadeFileGone,    // the name no longer reaches the file the run created
  kDirectoryHeld,   // another run kept the directory locked beyond the wait
  kNameTooLong,     // a file name beyond the 79 bytes the programs take
  kPathTooLong,     // a directory path beyond the 127 bytes they take
};

struct RefusalRow {
  Refusal why;
  Code code;          // the failure code the step answers
  const char* words;  // what the error line says after the file's name
};

// The row of a refusal.
const RefusalRow& RowOf(Refusal why);

// Keeps why as the cause of the failure about to be answered and gives its
// code.
[[nodiscard]] Code Refuse(Refusal why);
// Forgets the kept refusal: the system's own error answers from now on.
void ForgetRefusal();
// The words of the kept refusal when it answered code, else null.
const char* RefusalWords(Code code);

}  // namespace host
