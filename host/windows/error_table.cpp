// The one table from Win32 error numbers onto the run's failure codes, with
// its default.
//
// The low Win32 numbers are the PC's own error numbers, so most go over as
// they stand; the device errors 19 to 31 are the PC's critical errors 0 to 12
// and become 150 plus that number.
#include "host/windows/error_table.h"

#include "host/refusal.h"
#include "host/windows/win32.h"

namespace host::windows {
namespace {

constexpr Code kWriteFellShort = 101;

constexpr ErrorRow<DWORD> kTable[] = {
    // A directory that is not there is "path not found", also when the
    // system names only its last part as missing.
    {ERROR_FILE_NOT_FOUND, 2, 3, 2},
    {ERROR_PATH_NOT_FOUND, 3, 3, 3},
    {ERROR_TOO_MANY_OPEN_FILES, 4, 4, 4},
    {ERROR_ACCESS_DENIED, 5, 5, 5},
    // DOS's own "not enough memory", and the system's later name for it.
    {ERROR_NOT_ENOUGH_MEMORY, 8, 8, 8},
    {ERROR_OUTOFMEMORY, 8, 8, 8},
    {ERROR_INVALID_DRIVE, 15, 15, 15},
    {ERROR_NOT_SAME_DEVICE, 17, 17, 17},
    // The device errors: 150 write-protected, 152 drive not ready, 154 data
    // error, 162 general failure, and the others in the PC's order.
    {ERROR_WRITE_PROTECT, 150, 150, 150},
    {ERROR_BAD_UNIT, 151, 151, 151},
    {ERROR_NOT_READY, 152, 152, 152},
    {ERROR_BAD_COMMAND, 153, 153, 153},
    {ERROR_CRC, 154, 154, 154},
    {ERROR_BAD_LENGTH, 155, 155, 155},
    {ERROR_SEEK, 156, 156, 156},
    {ERROR_NOT_DOS_DISK, 157, 157, 157},
    {ERROR_SECTOR_NOT_FOUND, 158, 158, 158},
    {ERROR_OUT_OF_PAPER, 159, 159, 159},
    {ERROR_WRITE_FAULT, 160, 160, 160},
    {ERROR_READ_FAULT, 161, 161, 161},
    {ERROR_GEN_FAILURE, 162, 162, 162},
    // A file that another program holds open or locked may not be touched now.
    {ERROR_SHARING_VIOLATION, 5, 5, 5},
    {ERROR_LOCK_VIOLATION, 5, 5, 5},
    // A full medium: a write, flush or close that cannot store everything fell
    // short; a directory that cannot take one more name refuses the name.
    {ERROR_HANDLE_DISK_FULL, 5, 5, kWriteFellShort},
    {ERROR_DISK_FULL, 5, 5, kWriteFellShort},
    // The new name exists already: a rename never replaces it.
    {ERROR_FILE_EXISTS, 5, 5, 5},
    {ERROR_ALREADY_EXISTS, 5, 5, 5},
    // Names the system cannot resolve to a place: no such path.
    {ERROR_BAD_NETPATH, 3, 3, 3},
    {ERROR_BAD_NET_NAME, 3, 3, 3},
    {ERROR_INVALID_NAME, 3, 3, 3},
    {ERROR_BAD_PATHNAME, 3, 3, 3},
    {ERROR_FILENAME_EXCED_RANGE, 3, 3, 3},
    {ERROR_DIRECTORY, 3, 3, 3},
    {ERROR_NO_MEDIA_IN_DRIVE, 152, 152, 152},
};

// Anything the table does not name is a failure the system could not put a
// name to: the PC's "general failure".
constexpr Code kDefault = 162;

// The last error mapped and the code it gave, for SystemMessage.
DWORD g_lastError = 0;
Code g_lastCode = 0;
char g_message[256];

}  // namespace

Code CodeOfError(unsigned long error, Doing doing) {
  Code code = LookUpError(kTable, static_cast<DWORD>(error), doing, kDefault);
  ForgetRefusal();
  g_lastError = static_cast<DWORD>(error);
  g_lastCode = code;
  return code;
}

}  // namespace host::windows

namespace host {

const char* SystemMessage(Code code) {
  if (const char* words = RefusalWords(code); words != nullptr) return words;
  using windows::g_message;
  DWORD error = windows::g_lastCode == code ? windows::g_lastError : 0;
  for (const ErrorRow<DWORD>& row : windows::kTable) {
    if (error != 0) break;
    if (row.naming == code || row.transfer == code) error = row.error;
  }
  if (error == 0) error = ERROR_GEN_FAILURE;
  DWORD size = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                              error, 0, g_message, sizeof g_message, nullptr);
  // The system's sentence without its full stop and line end.
  while (size > 0 && (g_message[size - 1] == '\r' || g_message[size - 1] == '\n' ||
                      g_message[size - 1] == ' ' || g_message[size - 1] == '.'))
    --size;
  if (size == 0) {
    static constexpr char kUnknown[] = "system error";
    for (DWORD i = 0; i < sizeof kUnknown; ++i) g_message[i] = kUnknown[i];
    return g_message;
  }
  g_message[size] = '\0';
  return g_message;
}

}  // namespace host
