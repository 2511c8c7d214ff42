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
Code MayDelete(const EntryFacts& entry);
// 0 when the entry, standing at the name of a file the run is about to create,
// is a leftover to remove; else the code that stops the creation (5). A link
// is a leftover (the link goes, never what it leads to); a directory is
// nobody's leftover.
Code MayRemoveLeftover(const EntryFacts& entry);
// 0 when the entry may be read as the list: a plain file of its own.
Code MayReadAsList(const EntryFacts& entry);
// 0 when the entry a replacement is to take the place of may be deleted: as
// MayDelete says, and only while it is the very file stamped, unchanged
// since, and no other case variant of its name stands in the directory
// (anotherVariant), which would refuse the replacement that name.
Code MayDeleteReplaced(const EntryFacts& entry, const Stamp& stamped, bool anotherVariant);

}  // namespace host
