// The console kalvex draws on: the PC text screen, with its attribute byte,
// its cursor and its output rules, and the pending break.
//
// From StartConsole to the end of the run a break by the user only sets the
// pending-break flag. The console acts on it after every write and once more
// when the run ends: it discards the keys typed ahead, writes "^C" and a line
// end at the cursor (only the line end where the terminal already showed the
// key as "^C"), and ends the run with 255.
#pragma once

#include <cstdint>
#include <string_view>

// The attribute of everything the console writes: bits 0-3 foreground, 4-6
// background, 7 blink.
std::uint8_t TextAttribute();

// Prepares the console; the first step of every run of kalvex. Writes nothing.
void StartConsole();
// Below 16: the foreground, blink cleared; from 16 up: foreground color mod 16
// with blink. The background stays.
void SetTextColor(std::uint8_t color);
// The background becomes color mod 8; foreground and blink stay.
void SetTextBackground(std::uint8_t color);
// Blanks the whole area in TextAttribute; the cursor goes to row 1, column 1.
void ClearScreen();
// Writes the bytes at the cursor by the output rules; then acts on a pending break.
void ConsoleWrite(std::string_view text);
// As ConsoleWrite, with CR LF after the text in the same call.
void ConsoleWriteLine(std::string_view text);
