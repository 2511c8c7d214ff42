// The file and directory calls of host.h, each host's own run through the
// memory guard: memory refused anywhere in a call answers 8 (host/memory.h).
// What a call does after its change to the directory takes no memory that
// could be refused: each host makes ready before the change what it keeps
// after it, so a change made is never reported as failed.
#include "host/host.h"
#include "host/memory.h"
#include "host/unguarded.h"

namespace host {

int CurrentDrive() {
  int drive = kNoDrive;
  memory::GuardNoting([&] { drive = unguarded::CurrentDrive(); });
  return drive;
}

Code ChangeDirectory(const char* path) {
  return memory::Guard([&] { return unguarded::ChangeDirectory(path); });
}

Code DeleteFile(const char* name, char* freed) {
  return memory::Guard([&] { return unguarded::DeleteFile(name, freed); });
}

Code DeleteReplaced(const char* name, const Stamp& stamp, char* freed) {
  return memory::Guard([&] { return unguarded::DeleteReplaced(name, stamp, freed); });
}

Code RenameFile(const char* oldName, const char* newName, char* freed) {
  return memory::Guard([&] { return unguarded::RenameFile(oldName, newName, freed); });
}

Code OpenForReading(const char* name, File& file) {
  return memory::Guard([&] { return unguarded::OpenForReading(name, file); });
}

Code CreateForWriting(const char* name, File& file) {
  return memory::Guard([&] { return unguarded::CreateForWriting(name, file); });
}

Code CreateReplacement(const char* name, File model, File& file, Stamp& modelStamp) {
  return memory::Guard([&] { return unguarded::CreateReplacement(name, model, file, modelStamp); });
}

Code LookBeforeDelete(const char* name, char* freed) {
  return memory::Guard([&] { return unguarded::LookBeforeDelete(name, freed); });
}

Code LookBeforeDeleteReplaced(const char* name, char* freed) {
  return memory::Guard([&] { return unguarded::LookBeforeDeleteReplaced(name, freed); });
}

Code LookBeforeRename(const char* oldName, const char* newName, const char* vacated, char* freed) {
  return memory::Guard(
      [&] { return unguarded::LookBeforeRename(oldName, newName, vacated, freed); });
}

Code LookBeforeCreate(const char* name) {
  return memory::Guard([&] { return unguarded::LookBeforeCreate(name); });
}

}  // namespace host
