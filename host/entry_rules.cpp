// The rules of host/entry_rules.h.
#include "host/entry_rules.h"

namespace host {
namespace {

constexpr Code kAccessDenied = 5;

// What neither a delete nor a leftover's removal may take: a directory, a
// read-only file, and a name whose removal through the handle would reach a
// file elsewhere.
bool Kept(const EntryFacts& entry) {
  return entry.kind == EntryKind::kDirectory || entry.kind == EntryKind::kNotOnDisk ||
         entry.readOnly || !entry.atItsName;
}

}  // namespace

Code MayDelete(const EntryFacts& entry) { return Kept(entry) ? kAccessDenied : 0; }

Code MayRemoveLeftover(const EntryFacts& entry) { return Kept(entry) ? kAccessDenied : 0; }

Code MayDeleteReplaced(const EntryFacts& entry, const Stamp& stamped, bool anotherVariant) {
  if (Code refused = MayDelete(entry); refused != 0) return refused;
  const Stamp& now = entry.stamp;
  const bool unchanged = now.device == stamped.device && now.file == stamped.file &&
                         now.size == stamped.size && now.modified == stamped.modified &&
                         now.changed == stamped.changed;
  return unchanged && !anotherVariant ? 0 : kAccessDenied;
}

Code MayRemoveOtherSpelling(const EntryFacts& entry, const Age& sinceModified) {
  if (Code refused = MayRemoveLeftover(entry); refused != 0) return refused;
  const bool old =
      sinceModified.seconds > kSaveInProgressSeconds ||
      (sinceModified.seconds == kSaveInProgressSeconds && sinceModified.nanoseconds > 0);
  return old ? 0 : kAccessDenied;
}

Code MayRenameOwn(const EntryFacts& entry, const Stamp& created) {
  const bool same = entry.kind == EntryKind::kPlainFile && entry.atItsName &&
                    entry.stamp.device == created.device && entry.stamp.file == created.file;
  return same ? 0 : kAccessDenied;
}

Code MayReadAsList(const EntryFacts& entry) {
  return entry.kind == EntryKind::kPlainFile && entry.atItsName ? 0 : kAccessDenied;
}

}  // namespace host
