// What both programs answer to the options that run nothing: --help,
// --version and an option they do not know.
#pragma once

#include <string_view>

#include "core/command_line.h"

// The exit code of a command line the program cannot read.
inline constexpr unsigned kUsageError = 64;

// Ends the run at once where options ask for no run: an unknown option (one
// line on standard error, 64), --help (help on standard output, 0) or
// --version (0). Otherwise it returns, having written nothing.
void AnswerOptions(const Options& options, std::string_view program, std::string_view help);

// Writes text to standard output as it stands.
void WriteOut(std::string_view text);
// Writes text to standard error as it stands.
void WriteError(std::string_view text);
