// EraseFile, RenameFile and ChangeDir, each with its check built in.
#include "core/file_ops.h"

#include <cstring>

#include "core/record.h"
#include "core/run.h"
#include "host/host.h"
#include "host/letters.h"

namespace {

constexpr FailureCode kInvalidDrive = 15;

// The drive a letter names, or kNoDrive for any other character.
int DriveOfLetter(char letter) {
  if (letter >= 'A' && letter <= 'Z') return letter - 'A';
  if (letter >= 'a' && letter <= 'z') return letter - 'a';
  return host::kNoDrive;
}

// The change of ChangeDir, without its check: its failure code.
FailureCode ChangeTo(std::string_view path) {
  if (path.size() > kDirectoryPathCapacity) return host::Refuse(host::Refusal::kPathTooLong);
  if (path.empty()) return 0;
  if (path.size() >= 2 && path[1] == ':') {
    // A drive prefix: select the drive, then ask which one is current; a
    // drive that does not exist leaves the old one current.
    int drive = DriveOfLetter(path[0]);
    if (drive == host::kNoDrive) return kInvalidDrive;
    host::SelectDrive(drive);
    if (host::CurrentDrive() != drive) return kInvalidDrive;
    if (path.size() == 2) return 0;  // the drive alone: its current directory stays
  }
  DirectoryPath held(path);
  return host::ChangeDirectory(held.CStr());
}

// The file a dry run would have created, which its renames take as there.
FileName g_planned;

bool Planning() { return RecordKept() == Record::kPlan; }

}  // namespace

void NotePlannedFile(std::string_view name) { g_planned.Assign(name); }

void EraseFile(std::string_view name, FileName& freed) {
  FileName held;
  char spelled[kFileNameCapacity + 1];
  if (TakeFileName(name, held)) {
    SetPendingFailure(Planning() ? host::LookBeforeDelete(held.CStr(), spelled)
                                 : host::DeleteFile(held.CStr(), spelled));
    if (PendingFailure() == 0) freed.Assign(spelled);
  }
  RecordFailure("remove", name);
  CheckIo(site::kEraseFile);
}

void EraseReplacedFile(std::string_view name, const host::Stamp& stamp, FileName& freed) {
  FileName held;
  char spelled[kFileNameCapacity + 1];
  if (TakeFileName(name, held)) {
    SetPendingFailure(Planning() ? host::LookBeforeDeleteReplaced(held.CStr(), spelled)
                                 : host::DeleteReplaced(held.CStr(), stamp, spelled));
    if (PendingFailure() == 0) freed.Assign(spelled);
  }
  RecordFailure("replace", name);
  CheckIo(site::kEraseFile);
}

void RenameFile(std::string_view oldName, std::string_view newName, FileName& freed) {
  FileName heldOld;
  FileName heldNew;
  char spelled[kFileNameCapacity + 1];
  if (TakeFileName(oldName, heldOld) && TakeFileName(newName, heldNew)) {
    // A dry run's rename of the file it would have created is looked at on
    // the new name's side alone; the name the plan's step before freed
    // (freed) counts as gone.
    const bool created =
        Planning() && !g_planned.Empty() && host::SameIgnoringCase(oldName, g_planned.View());
    if (created) std::memcpy(spelled, heldOld.CStr(), heldOld.Size() + 1);
    const FileName vacated(freed.View());
    SetPendingFailure(Planning() ? host::LookBeforeRename(created ? nullptr : heldOld.CStr(),
                                                          heldNew.CStr(), vacated.CStr(), spelled)
                                 : host::RenameFile(heldOld.CStr(), heldNew.CStr(), spelled));
    if (PendingFailure() == 0) freed.Assign(spelled);
  }
  RecordFailure("rename", oldName, newName);
  CheckIo(site::kRenameFile);
}

std::string_view SpelledAsFreed(std::string_view newName, const FileName& freed) {
  return host::SameIgnoringCase(newName, freed.View()) ? freed.View() : newName;
}

FailureCode TryChangeDir(std::string_view path) { return ChangeTo(path); }

void CommitDirectory() {
  SetPendingFailure(host::CommitDirectory());
  CheckIo(site::kCommitDirectory);
}

void ChangeDir(std::string_view path) {
  SetPendingFailure(ChangeTo(path));
  RecordFailure("change to the directory", path);
  CheckIo(site::kChangeDir);
}
