// The entries of the directory the programs work in, matched without regard to
// letter case, kept for the run where that can be done without going stale.
#pragma once

#include <string>

#include "host/host.h"
#include "host/posix/names.h"

namespace host::posix {

// Offers every entry of the directory ("" for the current one, otherwise a path
// ending in '/') that matches a choice's wanted name without regard to case to
// the choices given; either may be null. The entries are those the directory
// holds now, as a fresh pass over it would find them. Answers 0, or the failure
// code of a directory that cannot be read. Where the directory ignores case
// itself, nothing is offered and seen, when given, is set to false: the
// system's own lookup of a name then finds its variants.
Code OfferMatches(const std::string& directory, VariantChoice* first, VariantChoice* second,
                  bool* seen = nullptr);

// Lets go of what is kept: the current directory is another one now.
void ForgetEntries();

}  // namespace host::posix
