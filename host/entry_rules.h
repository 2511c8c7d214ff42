// What a file step may do with an entry of the text directory, decided from
// the entry's facts alone. Each host gathers the facts through a handle it
// opened on the entry without following a link, asks here, and acts through
// that same handle; so a rule is written once for both hosts.
#pragma once

#include <cstdint>

#include "host/host.h"

namespace host {

enum class EntryKind : std::uint8_t {
  kPlainFile,
  kDirectory,
  kLink,       // a symbolic link or junction, the link itself
  kSpecial,    // a FIFO, a socket or a device node standing in the directory
  kNotOnDisk,  // a device or pipe the system reaches by a reserved name (Windows)
};

// What the host found at a name.
struct EntryFacts {
  EntryKind kind = EntryKind::kPlainFile;
  // A plain file that allows no write at all (POSIX: no write bit, also for
  // root; Windows: its read-only attribute).
  bool readOnly = false;
  // The entry is the one its name leads to in the name's own directory, not
  // a file elsewhere reached through a link the system resolved without
  // showing it (Wine resolves a Unix symbolic link so).
  bool atItsName = true;
  // Which file it is and how it stands now (host.h).
  Stamp stamp;
};

// 0 when a delete may remove the entry, else the step's code (5).
[[nodiscard]] Code MayDelete(const EntryFacts& entry);
// 0 when the entry, standing at the name of a file the run is about to create,
// is a leftover to remove; else the code that stops the creation (5). A link
// is a leftover (the link goes, never what it leads to); a directory is
// nobody's leftover.
[[nodiscard]] Code MayRemoveLeftover(const EntryFacts& entry);
// 0 when the entry may be read as the list: a plain file of its own.
[[nodiscard]] Code MayReadAsList(const EntryFacts& entry);
// 0 when the entry a replacement is to take the place of may be deleted: as
// MayDelete says, and only while it is the very file stamped, unchanged
// since, and no other case variant of its name stands in the directory
// (anotherVariant), which would refuse the replacement that name.
[[nodiscard]] Code MayDeleteReplaced(const EntryFacts& entry, const Stamp& stamped,
                                     bool anotherVariant);

// How long ago an entry was last modified: whole seconds and the nanoseconds
// beyond them (0 to 999,999,999); negative seconds for a time still to come.
struct Age {
  std::int64_t seconds = 0;
  std::int32_t nanoseconds = 0;
};
// An entry at another spelling of a name the run is about to create, modified
// within this many seconds, is another program's save in progress.
inline constexpr int kSaveInProgressSeconds = 10;
// 0 when an entry at another letter-case spelling of the name the run is
// about to create may be removed as a leftover: as MayRemoveLeftover says,
// and only when its own last modification (the entry's, links not followed)
// lies more than kSaveInProgressSeconds back. A younger one, or one stamped
// later than now, is another program's save in progress: 5, and the creation
// stops before anything is removed. The exact spelling is always the run's
// own leftover (MayRemoveLeftover).
Code MayRemoveOtherSpelling(const EntryFacts& entry, const Age& sinceModified);
// 0 when the entry at the exact name the run created may be renamed as the
// file the run made there: a plain file, the very file the creation's handle
// held (same device and file); else 5.
Code MayRenameOwn(const EntryFacts& entry, const Stamp& created);

}  // namespace host
