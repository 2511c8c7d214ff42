// The ends of a run: start-up, the check step, Terminate and EndRun.
#include "core/run.h"

#include "host/host.h"

namespace {

FailureCode g_pending = 0;
OutputCloser g_closeOutput = nullptr;

void PutHex4(char* out, std::uint16_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int i = 3; i >= 0; --i) {
    out[i] = kDigits[value & 0xF];
    value = static_cast<std::uint16_t>(value >> 4);
  }
}

// The end of run shared by Terminate and EndRun. A null location means no
// report line.
[[noreturn]] void FinishRun(std::uint8_t code, const FailureLocation* where,
                            FailureCode reportCode) {
  // Close the run's output stream. The programs keep no buffered standard
  // streams of their own; the console, where it has taken the output over,
  // acts on a pending break here, and that break replaces this end.
  OutputCloser close = g_closeOutput;
  g_closeOutput = nullptr;
  if (close != nullptr && close()) {
    code = 255;
    where = nullptr;
  }
  host::RestoreBreak();
  if (where != nullptr) {
    char line[33];
    FormatFailureReport(reportCode, *where, line);
    host::WriteStandardOutput(line, sizeof line);
  }
  host::EndProcess(code);
}

}  // namespace

void StartRun(BreakHandling handling) {
  g_pending = 0;
  if (handling == BreakHandling::kEndsRun) {
    host::InstallBreak(host::BreakAction::kEndProcess);
    host::ListenForBreak();
  } else {
    host::InstallBreak(host::BreakAction::kSetFlag);
  }
}

FailureCode PendingFailure() { return g_pending; }

void SetPendingFailure(FailureCode code) {
  if (code != 0) g_pending = code;
}

void CheckIo(FailureLocation where) {
  // A failure the host met outside a call that answers a code belongs to this
  // step, and comes before whatever the step made of it.
  if (FailureCode noted = host::TakeNotedFailure(); noted != 0) g_pending = noted;
  if (g_pending == 0) return;
  Terminate(g_pending, where);
}

void FormatFailureReport(FailureCode code, FailureLocation where, char (&out)[33]) {
  static constexpr char kHead[] = "Runtime error ";
  static constexpr char kAt[] = " at ";
  char* p = out;
  for (const char* s = kHead; *s != '\0'; ++s) *p++ = *s;
  unsigned shown = code % 1000;
  *p++ = static_cast<char>('0' + shown / 100);
  *p++ = static_cast<char>('0' + shown / 10 % 10);
  *p++ = static_cast<char>('0' + shown % 10);
  for (const char* s = kAt; *s != '\0'; ++s) *p++ = *s;
  PutHex4(p, where.segment);
  p += 4;
  *p++ = ':';
  PutHex4(p, where.offset);
  p += 4;
  *p++ = '.';
  *p++ = '\r';
  *p = '\n';
}

void Terminate(FailureCode code, FailureLocation where) {
  FinishRun(static_cast<std::uint8_t>(code & 0xFF), &where, code);
}

void EndRun(std::uint8_t code) { FinishRun(code, nullptr, 0); }

void SetOutputCloser(OutputCloser closer) { g_closeOutput = closer; }
