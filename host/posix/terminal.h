// What the POSIX screen tells the rest of the POSIX host.
#pragma once

namespace host::posix {

// For the break's signal handler, when the break came from the terminal's own
// key: notes whether the terminal has just shown that key itself (it echoes
// control keys as "^C"), so that the notice is not written a second time.
// Safe in a signal handler.
void NoteBreakKey();

}  // namespace host::posix
