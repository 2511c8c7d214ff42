// The checked file operations: each asks the host for one service and checks
// the outcome at once, so they return only when the service succeeded.
#pragma once

#include <string_view>

#include "core/run.h"
#include "core/short_string.h"
#include "host/host.h"
#include "host/refusal.h"

// The longest file name and directory path the operations take. A longer one
// is refused with 3 (path not found) rather than cut to a name that could
// reach some other file.
inline constexpr std::size_t kFileNameCapacity = 79;
inline constexpr std::size_t kDirectoryPathCapacity = 127;
using FileName = ShortString<kFileNameCapacity>;
using DirectoryPath = ShortString<kDirectoryPathCapacity>;

// Holds name in holder; false (and 3 pending) when it does not fit. The one
// checked copy of every name the programs hand on.
inline bool TakeFileName(std::string_view name, FileName& holder) {
  if (name.size() > kFileNameCapacity) {
    SetPendingFailure(host::Refuse(host::Refusal::kNameTooLong));  // 3, path not found
    return false;
  }
  holder.Assign(name);
  return true;
}

// Deletes the file; 2 when there is none, 5 when it is read-only. freed then
// holds the name as the directory spelled it.
void EraseFile(std::string_view name, FileName& freed);
// Deletes, as EraseFile does, the file a replacement is to take the place of:
// only while it is the file stamped, unchanged, and no other case variant of
// its name stands in the way of the replacement; otherwise 5, nothing deleted.
void EraseReplacedFile(std::string_view name, const host::Stamp& stamp, FileName& freed);
// Gives the file oldName the name newName, exactly as given; never replaces an
// existing file. freed then holds oldName as the directory spelled it;
// newName may view freed, as it does for a rename onto the name just freed.
void RenameFile(std::string_view oldName, std::string_view newName, FileName& freed);
// The spelling of a rename onto the name the step just before freed: freed's
// own where newName is a case variant of it, otherwise newName. So a file
// renamed into a gap keeps the spelling the directory gave the one it
// replaces, as DOS software that keeps its own list of names expects.
std::string_view SpelledAsFreed(std::string_view newName, const FileName& freed);
// In a dry run (--dry-run) each operation above makes the host's look in
// place of its change (host::LookBefore...), with the same check.
// Notes the file a dry run would have created: a dry run's rename of it looks
// at the new name alone.
void NotePlannedFile(std::string_view name);
// Makes the path the current drive and directory; an empty path changes nothing.
void ChangeDir(std::string_view path);
// The change ChangeDir makes, without its check: answers its failure code,
// for a run that reports failures its own way.
FailureCode TryChangeDir(std::string_view path);
// Puts the run's changes to the directory on stable storage: the last step of
// a complete run, so that its exit code 0 survives a power cut right after it.
// A run that changed nothing syncs nothing.
void CommitDirectory();
