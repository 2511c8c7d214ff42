// The rules of host/entry_rules.h.
#include "host/entry_rules.h"

#include "host/refusal.h"

namespace host {
namespace {

// Compares identity only, leaving out size and times, so a file still matches its creation stamp
// after the run has written to it.
bool SameFile(const Stamp& a, const Stamp& b) { return a.device == b.device && a.file == b.file; }

}  // namespace

Code MayDelete(const EntryFacts& entry) {
  if (entry.kind == EntryKind::kDirectory) return Refuse(Refusal::kDirectory);
  if (entry.kind == EntryKind::kNotOnDisk) return Refuse(Refusal::kDevice);
  if (!entry.atItsName) return Refuse(Refusal::kElsewhere);
  if (entry.readOnly) return Refuse(Refusal::kReadOnly);
  return 0;
}

Code MayRemoveLeftover(const EntryFacts& entry, bool exactSpelling, Moment now) {
  // Comes before the spelling test, so even an exact match cannot get a directory or a read-only
  // file removed.
  if (Code refused = MayDelete(entry); refused != 0) return refused;
  if (exactSpelling) return 0;
  // More than kSaveInProgressSeconds between the modification and now, with
  // times as far apart as a file system may hold them.
  const Moment& then = entry.stamp.modified;
  std::int64_t seconds = 0;
  // On overflow the distance is too large for 64 bits, so the sign alone decides: far in the past
  // is old, far in the future is refused.
  if (__builtin_sub_overflow(now.seconds, then.seconds, &seconds))
    return now.seconds > then.seconds ? 0 : Refuse(Refusal::kSaveInProgress);
  // Nanoseconds matter only at exactly ten seconds: from 100 s 500 ns, now at 110 s 500 ns is
  // still refused and 110 s 501 ns passes. A negative difference is refused too.
  const bool old = seconds > kSaveInProgressSeconds ||
                   (seconds == kSaveInProgressSeconds && now.nanoseconds > then.nanoseconds);
  return old ? 0 : Refuse(Refusal::kSaveInProgress);
}

Code MayReadAsList(const EntryFacts& entry) {
  return entry.kind == EntryKind::kPlainFile && entry.atItsName ? 0 : Refuse(Refusal::kNoPlainFile);
}

Code MayDeleteReplaced(const EntryFacts& entry, const Stamp& stamped,
                       const VariantsSeen& variants) {
  if (Code refused = MayDelete(entry); refused != 0) return refused;
  const Stamp& now = entry.stamp;
  const bool unchanged = SameFile(now, stamped) && now.size == stamped.size &&
                         now.modified == stamped.modified && now.changed == stamped.changed;
  const bool another = variants.listed > 1 || (variants.listed == 1 && variants.onlyOtherSpelling &&
                                               variants.onlyStands && !variants.onlySameFile);
  // Tested first, so a changed file answers kListChanged even when a second spelling also stands
  // there.
  if (!unchanged) return Refuse(Refusal::kListChanged);
  return another ? Refuse(Refusal::kSecondSpelling) : 0;
}

bool ReachedBefore(std::string_view name, std::string_view a, std::string_view b) {
  const bool aExact = a == name;
  const bool bExact = b == name;
  // Exactness outranks byte order: for "a.dat", "a.dat" precedes "A.DAT" although 'A' sorts lower.
  // Equal arguments give false, as sorting requires.
  return aExact != bExact ? aExact : a < b;
}

Code MayTakeNewName(bool variantStands) { return variantStands ? Refuse(Refusal::kNameTaken) : 0; }

Code MayRenameOwn(const EntryFacts& entry, const Stamp& created) {
  const bool same =
      entry.kind == EntryKind::kPlainFile && entry.atItsName && SameFile(entry.stamp, created);
  return same ? 0 : Refuse(Refusal::kMadeFileGone);
}

bool FreshLookMayExplain(Code answer, Basis basis, bool keptFromBefore) {
  // A kSystem answer did not come from kept entries, so reading them again could not explain it.
  return answer != 0 && basis != Basis::kSystem && keptFromBefore;
}

}  // namespace host
