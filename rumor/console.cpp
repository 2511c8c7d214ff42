// The console: attribute, cursor and output rules of the PC text screen, and
// the pending break.
#include "rumor/console.h"

#include "core/run.h"
#include "host/host.h"

namespace {

struct Console {
  std::uint8_t attribute = 0x07;
  int columns = 80;
  int rows = 25;
  // The cursor, counted from 1. A terminal does not tell where its cursor
  // stands, so until the console places it (the clear) it is not known, and
  // what is written goes wherever the terminal's cursor is.
  bool placed = false;
  int row = 1;
  int column = 1;
  bool breakShown = false;  // "^C" is on the screen; it shows only once
};

Console g_console;

// A line feed: one row down, or the whole area up by one on the bottom row.
void LineFeed() {
  if (g_console.row < g_console.rows) {
    ++g_console.row;
  } else {
    host::ScrollAreaUp(g_console.attribute);
  }
}

void PutByte(char byte) {
  switch (static_cast<unsigned char>(byte)) {
    case 0x0D:
      g_console.column = 1;
      break;
    case 0x0A:
      LineFeed();
      break;
    case 0x08:
      if (g_console.column > 1) --g_console.column;
      break;
    case 0x07:
      host::SoundBell();
      break;
    default:
      host::PutCell(g_console.row, g_console.column, static_cast<std::uint8_t>(byte),
                    g_console.attribute);
      // The PC moves on at once after the last column; it does not wait for
      // the next character as a terminal does.
      if (++g_console.column > g_console.columns) {
        g_console.column = 1;
        LineFeed();
      }
      break;
  }
}

void PutText(std::string_view text) {
  if (g_console.placed) {
    for (char byte : text) PutByte(byte);
  } else {
    host::WriteAtCursor(text.data(), text.size(), g_console.attribute);
  }
}

// Makes what was put visible, the cursor where the console has it.
void ShowText() {
  if (g_console.placed) host::PlaceCursor(g_console.row, g_console.column);
  host::ShowScreen();
}

// Acts on a pending break: the keys typed ahead go, "^C" and a line end show
// at the cursor. Answers whether there was one. Once acted on, the run is
// ending with 255, and a further break adds nothing to the screen.
bool ActOnBreak() {
  if (g_console.breakShown) return true;
  if (!host::TakeBreak()) return false;
  g_console.breakShown = true;
  host::DiscardTypeAhead();
  // Where the terminal echoed the key as "^C" itself, only the line end is
  // missing: the notice shows once.
  PutText(host::BreakShownByTerminal() ? "\r\n" : "^C\r\n");
  ShowText();
  return true;
}

void AfterWrite() {
  if (ActOnBreak()) EndRun(255);
}

// The console's part in the end of the run. The screen goes back to the
// user's session first (colours, modes, the signals that end or stop the
// process), then the break's start-up handling; the last look at the break
// comes right with it, while the screen is still open. A break before that
// point shows "^C" and ends the run with 255; one after it takes the start-up
// handling's effect, so no break is lost to an exit code of the run's own.
bool CloseConsole() {
  host::RestoreScreen();
  host::RestoreBreak();
  bool broken = ActOnBreak();
  host::CloseScreen();
  return broken;
}

}  // namespace

std::uint8_t TextAttribute() { return g_console.attribute; }

void StartConsole() {
  // The pending break was cleared when the run's break handling went in
  // (StartRun); one noted since then stays noted, so none is lost.
  host::ScreenArea area = host::OpenScreen();
  g_console = Console{};
  g_console.columns = area.columns;
  g_console.rows = area.rows;
  // A terminal's cell cannot be read back; light gray on black stands in for
  // the attribute under the cursor.
  g_console.attribute = 0x07;
  SetOutputCloser(CloseConsole);
  host::ListenForBreak();
}

void SetTextColor(std::uint8_t color) {
  std::uint8_t foreground = color < 16 ? color : static_cast<std::uint8_t>((color & 0x0F) | 0x80);
  g_console.attribute = static_cast<std::uint8_t>((g_console.attribute & 0x70) | foreground);
}

void SetTextBackground(std::uint8_t color) {
  g_console.attribute =
      static_cast<std::uint8_t>((g_console.attribute & 0x8F) | ((color & 0x07) << 4));
}

void ClearScreen() {
  host::ClearArea(g_console.attribute);
  g_console.placed = true;
  g_console.row = 1;
  g_console.column = 1;
  host::PlaceCursor(1, 1);
  host::ShowScreen();
}

void ConsoleWrite(std::string_view text) {
  PutText(text);
  ShowText();
  AfterWrite();
}

void ConsoleWriteLine(std::string_view text) {
  PutText(text);
  PutText("\r\n");
  ShowText();
  AfterWrite();
}
