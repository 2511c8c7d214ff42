// The two ends of a run, the pending failure code and the check after each step.
//
// No routine of the programs hands a failure back. A step that fails leaves its
// failure code pending; the check that follows the step at once ends the run
// through Terminate, which writes the failure report line. A run ends exactly
// once, through Terminate or through EndRun, and neither returns.
#pragma once

#include <cstdint>

#include "core/check_sites.h"

using FailureCode = std::uint16_t;

// How a break by the user reaches the run.
enum class BreakHandling {
  kEndsRun,        // the run ends at once with 255, wherever it is
  kAwaitsConsole,  // only noted; the console acts on it, once it has started
};

// Start-up, before the first step: no failure pending, the run's break handling
// installed. With kEndsRun a break can arrive from here on; with kAwaitsConsole
// only once the console listens for it.
void StartRun(BreakHandling handling);

// The failure code left by the last step, 0 when it succeeded.
FailureCode PendingFailure();
// Records the outcome of a step: a non-zero code becomes the pending failure.
void SetPendingFailure(FailureCode code);

// Returns only when no failure is pending; otherwise ends the run through
// Terminate with the pending code and this check's location.
void CheckIo(FailureLocation where);

// The failure exit: writes "Runtime error NNN at SSSS:OOOO." and CR LF to
// standard output and ends the process with the low 8 bits of code.
[[noreturn]] void Terminate(FailureCode code, FailureLocation where);
// The plain end: writes nothing, ends the process with code.
[[noreturn]] void EndRun(std::uint8_t code);

// The run's standard output as a stream the end of the run closes. The console
// takes it over; its close answers true when a break was acted on there, which
// ends the run with 255 in place of whatever end was under way.
using OutputCloser = bool (*)();
void SetOutputCloser(OutputCloser closer);

// Builds the 33-byte failure report line into out.
void FormatFailureReport(FailureCode code, FailureLocation where, char (&out)[33]);
