// Letter-case-blind name matching and its tie-break.
#include "host/posix/names.h"

namespace host::posix {

// Compares names byte by byte after folding, and with that test narrows directory entries, offered
// one at a time, to a single choice.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  return true;
}

void VariantChoice::Offer(std::string_view entry) {
  if (exact_ || !SameIgnoringCase(entry, wanted_)) return;
  if (entry == wanted_) {
    exact_ = true;
    chosen_.assign(wanted_);
  } else if (!found_ || entry < std::string_view(chosen_)) {
    // With "readme" wanted, "Readme" and then "README" leave "README", as 'E' sorts before 'e'.
    chosen_.assign(entry);
  }
  found_ = true;
}

}  // namespace host::posix
