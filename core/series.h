// The numbered file series: prefix, member number in decimal, extension
// (kalvex7.msg, QUELTA11.DAT), and the downward renumbering that closes the
// gap a removed member leaves.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/file_ops.h"
#include "core/record.h"
#include "core/short_string.h"

// The member name of number n: no sign, no leading zeros, no padding.
String255 SeriesName(std::string_view prefix, unsigned n, std::string_view extension);

// Renames the members first .. last one number down each, ascending, so that
// every rename goes onto the name the step before has just vacated. first may
// be one above the highest series number (256), which makes the run empty.
// The caller's holders carry the old and the new name of each rename and cut
// them at their capacity. freed holds the name the step before the run freed
// (the deleted member); each rename onto it takes its spelling, and freed
// then holds the name that rename freed.
template <std::size_t Capacity>
void ShiftSeriesDown(std::string_view prefix, std::string_view extension, unsigned first,
                     std::uint8_t last, ShortString<Capacity>& oldName,
                     ShortString<Capacity>& newName, FileName& freed) {
  if (first > last) return;
  // An 8-bit counter, as the series numbers are: it stops after the step for
  // last and is never advanced past it, so last = 255 cannot wrap.
  std::uint8_t n = static_cast<std::uint8_t>(first);
  for (;;) {
    oldName.Assign(SeriesName(prefix, n, extension).View());
    newName.Assign(SpelledAsFreed(SeriesName(prefix, n - 1u, extension).View(), freed));
    RenameFile(oldName.View(), newName.View(), freed);
    RecordRenamed(freed.View(), newName.View());
    if (n == last) break;
    ++n;
  }
}
