// The one table from errno onto the run's failure codes, with its default.
#include "host/posix/error_table.h"

#include <cerrno>
#include <cstring>

#include "host/refusal.h"

namespace host::posix {
namespace {

// 2 file not found, 3 path not found, 4 no handle left, 5 access denied,
// 8 not enough memory, 17 not the same drive, 101 write fell short, 150 + n the PC's critical error
// n: 150 write-protected, 152 drive not ready, 162 general failure.
constexpr ErrorRow<int> kTable[] = {
    {ENOENT, 2, 3, 2},
    {ENOTDIR, 3, 3, 3},
    {ENAMETOOLONG, 3, 3, 3},
    {ELOOP, 3, 3, 3},
    {EMFILE, 4, 4, 4},
    {ENFILE, 4, 4, 4},
    {EACCES, 5, 5, 5},
    {EPERM, 5, 5, 5},
    {EEXIST, 5, 5, 5},
    {ENOTEMPTY, 5, 5, 5},
    {EISDIR, 5, 5, 5},
    {EBUSY, 5, 5, 5},
    {ETXTBSY, 5, 5, 5},
    // The system could not give the call the memory it needed (a directory
    // stream's buffer, the kernel's own): DOS's "not enough memory".
    {ENOMEM, 8, 8, 8},
    {EXDEV, 17, 17, 17},
    // A full medium: a write, flush or close that cannot store everything fell
    // short; a directory that cannot take one more name refuses the name, as
    // the PC refuses a file in a full directory.
    {ENOSPC, 5, 5, 101},
    {EDQUOT, 5, 5, 101},
    {EFBIG, 5, 5, 101},
    {EROFS, 150, 150, 150},
    {ENXIO, 152, 152, 152},
    {ENODEV, 152, 152, 152},
    {ENOMEDIUM, 152, 152, 152},
    {EIO, 162, 162, 162},
};

// Anything the table does not name is a failure of the device the system could
// not put a name to: the PC's "general failure".
constexpr Code kDefault = 162;

// The last error mapped and the code it gave, for SystemMessage.
int g_lastError = 0;
Code g_lastCode = 0;

}  // namespace

Code CodeOfErrno(int error, Doing doing) {
  Code code = LookUpError(kTable, error, doing, kDefault);
  ForgetRefusal();
  g_lastError = error;
  g_lastCode = code;
  return code;
}

}  // namespace host::posix

namespace host {

const char* SystemMessage(Code code) {
  if (const char* words = RefusalWords(code); words != nullptr) return words;
  int error = posix::g_lastCode == code ? posix::g_lastError : 0;
  for (const ErrorRow<int>& row : posix::kTable) {
    if (error != 0) break;
    if (row.naming == code || row.transfer == code) error = row.error;
  }
  if (error == 0) error = EIO;
  return std::strerror(error);
}

}  // namespace host
