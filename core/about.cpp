// --help, --version and unknown options.
#include "core/about.h"

#include "core/run.h"
#include "host/host.h"

#ifndef BBS_VERSION
#error "BBS_VERSION is set by the build from the project's version"
#endif

void WriteOut(std::string_view text) { host::WriteStandardOutput(text.data(), text.size()); }

void WriteError(std::string_view text) { host::WriteStandardError(text.data(), text.size()); }

namespace {

// The line for an unknown option, written in one call. The word as typed may
// hold any byte from 21h up: each one outside printable ASCII is shown as
// \xHH, as the record shows names, so that no byte reaches a terminal as a
// control. A word too long for the line is cut.
void ReportUnknown(std::string_view program, std::string_view word) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  char line[1100];
  std::size_t size = 0;
  auto put = [&](std::string_view text) {
    for (char c : text)
      if (size < sizeof line) line[size++] = c;
  };
  put(program);
  put(": unknown option '");
  for (char c : word.substr(0, 200)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      put(std::string_view(&c, 1));
    } else {
      const char shown[] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
      put(std::string_view(shown, sizeof shown));
    }
  }
  put("'; try '");
  put(program);
  put(" --help'\n");
  WriteError(std::string_view(line, size));
}

}  // namespace

void AnswerOptions(const Options& options, std::string_view program, std::string_view help) {
  if (!options.unknown.empty()) {
    ReportUnknown(program, options.unknown);
    EndRun(kUsageError);
  }
  if ((options.given & kOptionHelp) != 0) {
    WriteOut(help);
    EndRun(0);
  }
  if ((options.given & kOptionVersion) != 0) {
    WriteOut(program);
    WriteOut(" (bbs-text-tools) " BBS_VERSION
             "\n"
             "License MIT: free to use, copy, change and pass on; no warranty.\n");
    EndRun(0);
  }
}
