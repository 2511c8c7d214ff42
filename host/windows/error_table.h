// The one table from Win32 error numbers onto the run's failure codes.
#pragma once

#include "host/error_rows.h"
#include "host/host.h"

namespace host::windows {

using host::Doing;

// error is a Win32 error number as GetLastError answers it.
[[nodiscard]] Code CodeOfError(unsigned long error, Doing doing);

}  // namespace host::windows
