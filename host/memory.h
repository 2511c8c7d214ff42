// Memory the system refuses the host: DOS's "not enough memory", code 8.
//
// The host takes memory through the C++ library (names, the kept entries of a
// directory, the Windows console's row buffer), which throws std::bad_alloc when the system
// refuses it. Every entry point of host.h that can take memory runs its work
// through one of the guards below, so a refusal ends that call, never the
// process: a call that answers a code answers 8; one that answers nothing
// notes 8, and the run's next check takes it (TakeNotedFailure), so it is
// reported at the place of the step it happened in, or, before the first step,
// at the first step's place.
//
// Throwing needs a little memory of its own, which the C++ runtime sets aside
// before main. A process refused memory from its very start cannot count on
// that, so BindProcess first makes sure a small block can be had (CheckHeap);
// when it cannot, 8 is noted at once and from then on every guarded call
// answers 8 without running, so nothing takes memory before the run's first
// check ends it.
#pragma once

#include <new>

#include "host/host.h"

namespace host {

inline constexpr Code kNotEnoughMemory = 8;

namespace memory {

// The failure noted and not yet taken, 0 when none.
//
// Why a code of its own beside core's pending failure: the host may not call
// the programs' core (core calls the host, never the other way), and the calls
// that note a failure answer no code to hand it on in (CommandTail,
// CurrentDrive, the screen's). The core's check takes this code first thing
// (TakeNotedFailure) and makes it the pending failure, so at every check the
// run has one failure to report; until then it keeps the guarded calls from
// running.
[[nodiscard]] Code Noted();
void Note(Code code);

// Notes 8 unless a small block of memory can be had and given back.
void CheckHeap();

// Runs call, which answers a code; memory refused inside it answers 8. While
// a failure is noted, answers that without running call.
template <typename Call>
[[nodiscard]] Code Guard(Call call) noexcept {
  if (Code noted = Noted(); noted != 0) return noted;
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return kNotEnoughMemory;
  }
}

// Runs call, which answers nothing; memory refused inside it is noted. Answers
// whether it ran to its end. While a failure is noted, does not run call.
template <typename Call>
bool GuardNoting(Call call) noexcept {
  if (Noted() != 0) return false;
  try {
    call();
    return true;
  } catch (const std::bad_alloc&) {
    Note(kNotEnoughMemory);
    return false;
  }
}

}  // namespace memory
}  // namespace host
