// EraseFile, RenameFile and ChangeDir, each with its check built in.
#include "core/file_ops.h"

#include "core/run.h"
#include "host/host.h"

namespace {

constexpr FailureCode kPathNotFound = 3;
constexpr FailureCode kInvalidDrive = 15;

// The drive a letter names, or kNoDrive for any other character.
int DriveOfLetter(char letter) {
  if (letter >= 'A' && letter <= 'Z') return letter - 'A';
  if (letter >= 'a' && letter <= 'z') return letter - 'a';
  return host::kNoDrive;
}

}  // namespace

bool TakeFileName(std::string_view name, FileName& holder) {
  if (name.size() > kFileNameCapacity) {
    SetPendingFailure(kPathNotFound);
    return false;
  }
  holder.Assign(name);
  return true;
}

void EraseFile(std::string_view name) {
  FileName held;
  if (TakeFileName(name, held)) SetPendingFailure(host::DeleteFile(held.CStr()));
  CheckIo(site::kEraseFile);
}

void RenameFile(std::string_view oldName, std::string_view newName) {
  FileName heldOld;
  FileName heldNew;
  if (TakeFileName(oldName, heldOld) && TakeFileName(newName, heldNew))
    SetPendingFailure(host::RenameFile(heldOld.CStr(), heldNew.CStr()));
  CheckIo(site::kRenameFile);
}

void ChangeDir(std::string_view path) {
  DirectoryPath held;
  if (path.size() > kDirectoryPathCapacity) {
    SetPendingFailure(kPathNotFound);
  } else if (!path.empty()) {
    held.Assign(path);
    bool changeDirectory = true;
    if (path.size() >= 2 && path[1] == ':') {
      // A drive prefix: select the drive, then ask which one is current; a
      // drive that does not exist leaves the old one current.
      int drive = DriveOfLetter(path[0]);
      if (drive != host::kNoDrive) host::SelectDrive(drive);
      if (drive == host::kNoDrive || host::CurrentDrive() != drive) {
        SetPendingFailure(kInvalidDrive);
        changeDirectory = false;
      } else if (path.size() == 2) {
        changeDirectory = false;  // the drive alone: its current directory stays
      }
    }
    if (changeDirectory) SetPendingFailure(host::ChangeDirectory(held.CStr()));
  }
  CheckIo(site::kChangeDir);
}
