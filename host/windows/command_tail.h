// Finding the command tail in the command line Windows hands a process.
#pragma once

namespace host::windows {

// The text after the program's name, which comes first in the command line:
// a quoted part may hold blanks and tabs, and the name ends at the first blank
// or tab outside quotes, as the system's own start-up code reads it. What
// follows the name, its separators included, is the tail.
const char* AfterProgramName(const char* commandLine);

}  // namespace host::windows
