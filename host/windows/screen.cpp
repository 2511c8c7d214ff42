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

#include "host/host.h"
#include "host/windows/win32.h"

namespace host {
namespace {

// Code page 437 in UTF-16: the glyphs of the control codes as the PC shows
// them (00h blank), the printable ASCII range, 7Fh the house, then the upper
// half.
// clang-format off
constexpr wchar_t kGlyphs[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
// clang-format on

HANDLE g_output = INVALID_HANDLE_VALUE;
HANDLE g_input = INVALID_HANDLE_VALUE;
SMALL_RECT g_window = {0, 0, 79, 24};

// Cells put one after the other on one row go to the console in one call.
COORD g_runStart = {0, 0};
std::wstring g_runCharacters;
std::vector<WORD> g_runAttributes;

bool HaveConsole() { return g_output != INVALID_HANDLE_VALUE; }

SHORT Width() { return static_cast<SHORT>(g_window.Right - g_window.Left + 1); }

COORD CellOf(int row, int column) {
  return {static_cast<SHORT>(g_window.Left + column - 1),
          static_cast<SHORT>(g_window.Top + row - 1)};
}

void FlushRun() {
  if (g_runCharacters.empty()) return;
  DWORD done = 0;
  WriteConsoleOutputCharacterW(g_output, g_runCharacters.data(),
                               static_cast<DWORD>(g_runCharacters.size()), g_runStart, &done);
  WriteConsoleOutputAttribute(g_output, g_runAttributes.data(),
                              static_cast<DWORD>(g_runAttributes.size()), g_runStart, &done);
  g_runCharacters.clear();
  g_runAttributes.clear();
}

void FillRow(SHORT y, std::uint8_t attribute) {
  DWORD done = 0;
  COORD start = {g_window.Left, y};
  FillConsoleOutputCharacterW(g_output, L' ', static_cast<DWORD>(Width()), start, &done);
  FillConsoleOutputAttribute(g_output, attribute, static_cast<DWORD>(Width()), start, &done);
}

void CloseHandles() {
  if (g_output != INVALID_HANDLE_VALUE) CloseHandle(g_output);
  if (g_input != INVALID_HANDLE_VALUE) CloseHandle(g_input);
  g_output = INVALID_HANDLE_VALUE;
  g_input = INVALID_HANDLE_VALUE;
}

}  // namespace

ScreenArea OpenScreen() {
  CloseHandles();
  g_output = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (g_output == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(g_output, &info)) {
    CloseHandles();
    return {80, 25};
  }
  g_window = info.srWindow;
  g_input = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, 0, nullptr);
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
  g_runCharacters.push_back(kGlyphs[character]);
  g_runAttributes.push_back(attribute);
}

void WriteAtCursor(const char* data, std::size_t size, std::uint8_t attribute) {
  if (!HaveConsole() || size == 0) return;
  FlushRun();
  // The console's own output at its cursor: carriage return, line feed,
  // backspace and bell act as the console does them; every other byte is
  // given as its glyph, so it shows. The console's colours for later output
  // come back as they were.
  std::wstring text;
  for (std::size_t i = 0; i < size; ++i) {
    unsigned char byte = static_cast<unsigned char>(data[i]);
    bool acts = byte == 0x0D || byte == 0x0A || byte == 0x08 || byte == 0x07;
    text.push_back(acts ? static_cast<wchar_t>(byte) : kGlyphs[byte]);
  }
  CONSOLE_SCREEN_BUFFER_INFO info;
  bool colours = GetConsoleScreenBufferInfo(g_output, &info) != 0;
  SetConsoleTextAttribute(g_output, attribute);
  DWORD done = 0;
  WriteConsoleW(g_output, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
  if (colours) SetConsoleTextAttribute(g_output, info.wAttributes);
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
    ScrollConsoleScreenBufferW(g_output, &moved, &g_window, {g_window.Left, g_window.Top}, &blank);
  } else {
    FillRow(g_window.Top, attribute);
  }
}

void PlaceCursor(int row, int column) {
  if (!HaveConsole()) return;
  FlushRun();
  SetConsoleCursorPosition(g_output, CellOf(row, column));
}

void SoundBell() {
  if (!HaveConsole()) return;
  // The console sounds a bell character it is given to write and moves
  // nothing, as long as it processes control characters.
  DWORD mode = 0;
  if (!GetConsoleMode(g_output, &mode) || (mode & ENABLE_PROCESSED_OUTPUT) == 0) return;
  DWORD done = 0;
  WriteConsoleA(g_output, "\a", 1, &done, nullptr);
}

void ShowScreen() {
  if (HaveConsole()) FlushRun();
}

void DiscardTypeAhead() {
  if (g_input != INVALID_HANDLE_VALUE) FlushConsoleInputBuffer(g_input);
}

void CloseScreen() {
  // The console's own colours were never changed, so the session's prompt
  // comes back as it was, at the cursor the drawing left.
  if (HaveConsole()) FlushRun();
  CloseHandles();
}

}  // namespace host
