// The rules of host/entry_rules.h.
#include "host/entry_rules.h"

namespace host {
namespace {

constexpr Code kAccessDenied = 5;

bool SameFile(const Stamp& a, const Stamp& b) { return a.device == b.device && a.file == b.file; }

}  // namespace

Code MayDelete(const EntryFacts& entry) {
  const bool kept = entry.kind == EntryKind::kDirectory || entry.kind == EntryKind::kNotOnDisk ||
                    entry.readOnly || !entry.atItsName;
  return kept ? kAccessDenied : 0;
}

Code MayRemoveLeftover(const EntryFacts& entry, bool exactSpelling, Moment now) {
  if (Code refused = MayDelete(entry); refused != 0) return refused;
  if (exactSpelling) return 0;
  // More than kSaveInProgressSeconds between the modification and now, with
  // times as far apart as a file system may hold them.
  const Moment& then = entry.stamp.modified;
  std::int64_t seconds = 0;
  if (__builtin_sub_overflow(now.seconds, then.seconds, &seconds))
    return now.seconds > then.seconds ? 0 : kAccessDenied;
  const bool old = seconds > kSaveInProgressSeconds ||
                   (seconds == kSaveInProgressSeconds && now.nanoseconds > then.nanoseconds);
  return old ? 0 : kAccessDenied;
}

Code MayReadAsList(const EntryFacts& entry) {
  return entry.kind == EntryKind::kPlainFile && entry.atItsName ? 0 : kAccessDenied;
}

Code MayDeleteReplaced(const EntryFacts& entry, const Stamp& stamped,
                       const VariantsSeen& variants) {
  if (Code refused = MayDelete(entry); refused != 0) return refused;
  const Stamp& now = entry.stamp;
  const bool unchanged = SameFile(now, stamped) && now.size == stamped.size &&
                         now.modified == stamped.modified && now.changed == stamped.changed;
  const bool another = variants.listed > 1 || (variants.listed == 1 && variants.onlyOtherSpelling &&
                                               variants.onlyStands && !variants.onlySameFile);
  return unchanged && !another ? 0 : kAccessDenied;
}

bool ReachedBefore(std::string_view name, std::string_view a, std::string_view b) {
  const bool aExact = a == name;
  const bool bExact = b == name;
  return aExact != bExact ? aExact : a < b;
}

Code MayTakeNewName(bool variantStands) { return variantStands ? kAccessDenied : 0; }

Code MayRenameOwn(const EntryFacts& entry, const Stamp& created) {
  const bool same =
      entry.kind == EntryKind::kPlainFile && entry.atItsName && SameFile(entry.stamp, created);
  return same ? 0 : kAccessDenied;
}

bool FreshLookMayExplain(Code answer, Basis basis, bool keptFromBefore) {
  return answer != 0 && basis != Basis::kSystem && keptFromBefore;
}

}  // namespace host
