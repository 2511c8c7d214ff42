// The one table from Win32 error numbers onto the run's failure codes.
#pragma once

#include "host/host.h"

namespace host::windows {

// What the failing call was doing; a few errors mean different things there.
enum class Doing {
  kNaming,     // deleting, renaming, opening or creating a file
  kDirectory,  // changing the current directory
  kTransfer,   // reading, writing, flushing or closing an open file
};

// error is a Win32 error number as GetLastError answers it.
Code CodeOfError(unsigned long error, Doing doing);

}  // namespace host::windows
