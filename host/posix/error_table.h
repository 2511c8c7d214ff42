// The one table from errno onto the run's failure codes.
#pragma once

#include "host/host.h"

namespace host::posix {

// What the failing call was doing; a few errors mean different things there.
enum class Doing {
  kNaming,     // finding, deleting, renaming, opening or creating a file
  kDirectory,  // changing to a directory, or listing the one a name lies in
  kTransfer,   // reading, writing, flushing or closing an open file
};

Code CodeOfErrno(int error, Doing doing);

}  // namespace host::posix
