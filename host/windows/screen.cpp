// The text screen on Windows: the console's screen buffer, cell by cell.
//
// The console keeps the PC's own attribute byte in every cell (bits 0-3
// foreground, 4-6 background, with the PC's colour order), so attributes are
// set as they are; bit 7, the PC's blink, shows as a bright background, as on
// a PC whose display has blinking turned off. Characters are the PC's own
// character set, code page 437, each shown by its glyph.
//
// The drawing goes to the console itself (CONOUT$), never to standard output,
// so redirecting the output captures nothing of it. Without a console every
// call draws nothing. The area is the screen buffer's window as it stands
// when the screen is opened.
#include <string>
#include <vector>

#include "host/cp437.h"
#include "host/host.h"
#include "host/memory.h"
#include "host/windows/handle.h"
#include "host/windows/win32.h"

namespace host {
namespace {

// The console's screen buffer and input, open from OpenScreen to CloseScreen.
windows::OwnedHandle g_console;
windows::OwnedHandle g_keyboard;
SMALL_RECT g_window = {0, 0, 79, 24};

// Cells put one after the other on one row go to the console in one call.
COORD g_runStart = {0, 0};
std::wstring g_runCharacters;
std::vector<WORD> g_runAttributes;
// Room for the longest run, set aside when the screen opens, so that drawing
// never takes memory: a run ends with every write, and no write is longer
// than 80 bytes.
constexpr std::size_t kMostRun = 256;

// UTF-16 as the console takes it: every glyph of the PC is one unit.
wchar_t GlyphOf(std::uint8_t byte) { return static_cast<wchar_t>(kCp437Glyphs[byte]); }

bool HaveConsole() { return g_console.Valid(); }

SHORT Width() { return static_cast<SHORT>(g_window.Right - g_window.Left + 1); }

COORD CellOf(int row, int column) {
  return {static_cast<SHORT>(g_window.Left + column - 1),
          static_cast<SHORT>(g_window.Top + row - 1)};
}

void FlushRun() {
  if (g_runCharacters.empty()) return;
  DWORD done = 0;
  WriteConsoleOutputCharacterW(g_console.Get(), g_runCharacters.data(),
                               static_cast<DWORD>(g_runCharacters.size()), g_runStart, &done);
  WriteConsoleOutputAttribute(g_console.Get(), g_runAttributes.data(),
                              static_cast<DWORD>(g_runAttributes.size()), g_runStart, &done);
  g_runCharacters.clear();
  g_runAttributes.clear();
}

void FillRow(SHORT y, std::uint8_t attribute) {
  DWORD done = 0;
  COORD start = {g_window.Left, y};
  FillConsoleOutputCharacterW(g_console.Get(), L' ', static_cast<DWORD>(Width()), start, &done);
  FillConsoleOutputAttribute(g_console.Get(), attribute, static_cast<DWORD>(Width()), start, &done);
}

// The console's own screen buffer (CONOUT$) or input (CONIN$), whatever the
// standard handles were redirected to.
HANDLE OpenConsole(const char* name) {
  return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

void CloseHandles() {
  g_console.Reset();
  g_keyboard.Reset();
}

}  // namespace

ScreenArea OpenScreen() {
  CloseHandles();
  // Without that room the screen stays closed, and the run's first check
  // reports the memory refused (host/memory.h).
  if (!memory::GuardNoting([] {
        g_runCharacters.reserve(kMostRun);
        g_runAttributes.reserve(kMostRun);
      }))
    return {80, 25};
  g_console.Reset(OpenConsole("CONOUT$"));
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!g_console.Valid() || !GetConsoleScreenBufferInfo(g_console.Get(), &info)) {
    CloseHandles();
    return {80, 25};
  }
  g_window = info.srWindow;
  g_keyboard.Reset(OpenConsole("CONIN$"));
  return {Width(), g_window.Bottom - g_window.Top + 1};
}

void PutCell(int row, int column, std::uint8_t character, std::uint8_t attribute) {
  if (!HaveConsole()) return;
  COORD cell = CellOf(row, column);
  bool follows = !g_runCharacters.empty() && cell.Y == g_runStart.Y &&
                 cell.X == g_runStart.X + static_cast<SHORT>(g_runCharacters.size());
  if (!follows) {
    FlushRun();
    g_runStart = cell;
  }
  g_runCharacters.push_back(GlyphOf(character));
  g_runAttributes.push_back(attribute);
}

void WriteAtCursor(const char* data, std::size_t size, std::uint8_t attribute) {
  if (!HaveConsole() || size == 0) return;
  FlushRun();
  // The console's own output at its cursor: carriage return, line feed,
  // backspace and bell act as the console does them; every other byte is
  // given as its glyph, so it shows. The console's colours for later output
  // come back as they were.
  // In the run's room, which the flush has just emptied.
  std::wstring& text = g_runCharacters;
  for (std::size_t i = 0; i < size; ++i) {
    unsigned char byte = static_cast<unsigned char>(data[i]);
    bool acts = byte == 0x0D || byte == 0x0A || byte == 0x08 || byte == 0x07;
    text.push_back(acts ? static_cast<wchar_t>(byte) : GlyphOf(byte));
  }
  CONSOLE_SCREEN_BUFFER_INFO info;
  bool colours = GetConsoleScreenBufferInfo(g_console.Get(), &info) != 0;
  SetConsoleTextAttribute(g_console.Get(), attribute);
  DWORD done = 0;
  WriteConsoleW(g_console.Get(), text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
  text.clear();
  if (colours) SetConsoleTextAttribute(g_console.Get(), info.wAttributes);
}

void ClearArea(std::uint8_t attribute) {
  if (!HaveConsole()) return;
  g_runCharacters.clear();
  g_runAttributes.clear();
  for (SHORT y = g_window.Top; y <= g_window.Bottom; ++y) FillRow(y, attribute);
}

void ScrollAreaUp(std::uint8_t attribute) {
  if (!HaveConsole()) return;
  FlushRun();
  if (g_window.Bottom > g_window.Top) {
    // Rows 2 to the last move up by one; the bottom row they leave behind is
    // filled with blanks in the attribute.
    SMALL_RECT moved = {g_window.Left, static_cast<SHORT>(g_window.Top + 1), g_window.Right,
                        g_window.Bottom};
    CHAR_INFO blank;
    blank.Char.UnicodeChar = L' ';
    blank.Attributes = attribute;
    ScrollConsoleScreenBufferW(g_console.Get(), &moved, &g_window, {g_window.Left, g_window.Top},
                               &blank);
  } else {
    FillRow(g_window.Top, attribute);
  }
}

void PlaceCursor(int row, int column) {
  if (!HaveConsole()) return;
  FlushRun();
  SetConsoleCursorPosition(g_console.Get(), CellOf(row, column));
}

void SoundBell() {
  if (!HaveConsole()) return;
  // The console sounds a bell character it is given to write and moves
  // nothing, as long as it processes control characters.
  DWORD mode = 0;
  if (!GetConsoleMode(g_console.Get(), &mode) || (mode & ENABLE_PROCESSED_OUTPUT) == 0) return;
  DWORD done = 0;
  WriteConsoleA(g_console.Get(), "\a", 1, &done, nullptr);
}

void ShowScreen() {
  if (HaveConsole()) FlushRun();
}

void DiscardTypeAhead() {
  if (g_keyboard.Valid()) FlushConsoleInputBuffer(g_keyboard.Get());
}

// The console does not echo a break's key; the notice is always written.
bool BreakShownByTerminal() { return false; }

void RestoreScreen() {
  // The console's own colours were never changed, so the session's prompt
  // comes back as it was, at the cursor the drawing left.
  if (HaveConsole()) FlushRun();
}

void CloseScreen() {
  RestoreScreen();
  CloseHandles();
}

}  // namespace host
