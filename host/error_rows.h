// The form both host realisations give their one error table: a row for each
// system error number, with the failure code it means for each kind of call.
#pragma once

#include <cstddef>

#include "host/host.h"

namespace host {

// What the failing call was doing; a few errors mean different things there.
enum class Doing {
  kNaming,     // finding, deleting, renaming, opening or creating a file
  kDirectory,  // changing to a directory, or listing the one a name lies in
  kTransfer,   // reading, writing, flushing or closing an open file
};

template <typename Error>
struct ErrorRow {
  Error error;
  Code naming;     // Doing::kNaming
  Code directory;  // Doing::kDirectory
  Code transfer;   // Doing::kTransfer
};

// The code the table gives the error for that kind of call, or fallback for an
// error the table does not name.
template <typename Error, std::size_t N>
constexpr Code LookUpError(const ErrorRow<Error> (&table)[N], Error error, Doing doing,
                           Code fallback) {
  for (const ErrorRow<Error>& row : table) {
    if (row.error != error) continue;
    switch (doing) {
      case Doing::kNaming:
        return row.naming;
      case Doing::kDirectory:
        return row.directory;
      case Doing::kTransfer:
        return row.transfer;
    }
  }
  return fallback;
}

}  // namespace host
