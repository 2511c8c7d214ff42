// --help, --version and unknown options.
#include "core/about.h"

#include "core/run.h"
#include "host/host.h"

#ifndef BBS_VERSION
#error "BBS_VERSION is set by the build from the project's version"
#endif

void WriteOut(std::string_view text) { host::WriteStandardOutput(text.data(), text.size()); }

void WriteError(std::string_view text) { host::WriteStandardError(text.data(), text.size()); }

void AnswerOptions(const Options& options, std::string_view program, std::string_view help) {
  if (!options.unknown.empty()) {
    WriteError(program);
    WriteError(": unknown option '");
    WriteError(options.unknown);
    WriteError("'; try '");
    WriteError(program);
    WriteError(" --help'\n");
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
