// What a file step may do with an entry of the text directory, decided from
// facts alone: the entry's own (gathered without following a link), and
// those of the directory around it. Each host gathers the facts, asks here,
// and acts; so a rule is written once for both hosts, and tested as a table.
// Windows acts through the very handle it inspected; POSIX, which has no
// delete or rename by descriptor, acts by name right after its look (host.h
// and docs/host-rules.md say what that leaves open).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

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

// ---- Removing and reading an entry --------------------------------------------

// 0 when a delete may remove the entry, else the step's code (5): never a
// directory, a read-only file, or a name whose removal would reach a file
// elsewhere. A link goes as the link; a FIFO or a device node as the entry.
[[nodiscard]] Code MayDelete(const EntryFacts& entry);

// An entry at another spelling of a name the run is about to create, modified
// within this many seconds, is another program's save in progress.
inline constexpr int kSaveInProgressSeconds = 10;
// 0 when the entry, standing at the name of a file the run is about to
// create, is a leftover to remove; else the code that stops the creation
// before anything is removed (5). What a delete may not take stays (a
// directory is nobody's leftover); a link is a leftover (the link goes, never
// what it leads to). Stored under the name exactly as the creation spells it,
// byte for byte (also where the file system ignores case but keeps each
// name's spelling), the entry is the run's own leftover; stored under
// another letter-case spelling it goes only when its
// own last modification lies more than kSaveInProgressSeconds before now
// (the host's clock, counted as its stamps are): a younger one, or one
// stamped later than now, is another program's save in progress.
[[nodiscard]] Code MayRemoveLeftover(const EntryFacts& entry, bool exactSpelling, Moment now);

// 0 when the entry may be read as the list: a plain file of its own.
[[nodiscard]] Code MayReadAsList(const EntryFacts& entry);

// The other case variants of the list's name in its directory, as a fresh
// read of it lists them, beside the entry the name reached.
struct VariantsSeen {
  std::size_t listed = 0;  // the spellings the directory lists, the one reached among them
  // With a single spelling listed: it is not the one the name reached (a file
  // system that ignores case answers to any spelling), it stands there on a
  // look at it, and that look reaches the very file the name reached.
  bool onlyOtherSpelling = false;
  bool onlyStands = false;
  bool onlySameFile = false;
};
// 0 when the entry a replacement is to take the place of may be deleted: as
// MayDelete says, and only while it is the very file stamped, unchanged
// since, and no other case variant of its name stands in the directory,
// which would refuse the replacement that name: two spellings listed are two
// entries; a single other spelling is another only when it stands there and
// is another file.
[[nodiscard]] Code MayDeleteReplaced(const EntryFacts& entry, const Stamp& stamped,
                                     const VariantsSeen& variants);

// ---- Names ---------------------------------------------------------------------

// Which of two case variants of name the name reaches first: the exact
// spelling, otherwise the first in byte order. A strict order, for sorting.
[[nodiscard]] bool ReachedBefore(std::string_view name, std::string_view a, std::string_view b);

// 0 when a rename may take its new name: no variant of it in any letter case
// stands in the target directory (a rename never replaces); else 5.
[[nodiscard]] Code MayTakeNewName(bool variantStands);

// 0 when the entry at the exact name the run created may be renamed as the
// file the run made there: a plain file, the very file the creation's handle
// held (same device and file); else 5.
[[nodiscard]] Code MayRenameOwn(const EntryFacts& entry, const Stamp& created);

// What a failed answer given on kept entries rested on.
enum class Basis : std::uint8_t {
  kSystem,           // the system's own answer on a name it was given
  kNoEntry,          // no kept entry matched, or none stood at the spelling they gave
  kVariantInTheWay,  // a kept entry stood in the way of a new name
};
// Whether the same attempt on the directory read afresh may answer otherwise:
// only a failure that rests on the kept entries, and only when those were
// read before the step (another program may have changed the directory since).
[[nodiscard]] bool FreshLookMayExplain(Code answer, Basis basis, bool keptFromBefore);

}  // namespace host
