// The one table from errno onto the run's failure codes.
#pragma once

#include "host/error_rows.h"
#include "host/host.h"

namespace host::posix {

using host::Doing;

[[nodiscard]] Code CodeOfErrno(int error, Doing doing);

}  // namespace host::posix
