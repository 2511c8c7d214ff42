// listtrim --due: whether a trim is due in the text directory, told by the
// program that trims, from the list read as a trim reads it. Changes nothing.
#pragma once

#include <string_view>

// The codes, as systemd's ExecCondition= takes them: 0 runs the unit, 1
// skips it quietly, 255 fails it.
inline constexpr unsigned kTrimDue = 0;
inline constexpr unsigned kNoTrimDue = 1;
inline constexpr unsigned kCannotTell = 255;

// Ends the run with kTrimDue when exactly one entry is pending (a twelfth
// line and QUELTA11.DAT, no QUELTA12.DAT or beyond), kNoTrimDue when none is
// (at most eleven lines, or the twelfth without its companion yet), and
// kCannotTell, with one line on standard error, when a trim would lose what
// the board wrote (two entries pending) or the directory or list cannot be
// read as a trim reads it.
[[noreturn]] void AnswerDue(std::string_view directory);
