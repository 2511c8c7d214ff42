// The named mutex that stands for a directory while a run holds it.
#pragma once

#include "host/windows/win32.h"

namespace host::windows {

// The mutex for the directory, not yet waited for; null when the directory's
// final path cannot be had or the mutex cannot be made.
HANDLE OpenDirectoryHold(const char* directory);

}  // namespace host::windows
