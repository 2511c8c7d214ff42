// usage_png: runs a program on a pseudo-terminal, lets libvterm interpret what
// it draws, and renders the terminal's cells as a PC text screen into a PNG.
//
//   usage_png --font FONT.psf[.gz] --out FILE.png [--columns 80] [--rows 25]
//             [--scale 1] -- PROGRAM [ARGUMENTS...]
//
// The picture is the program's real output: the bytes it writes to its
// terminal go through a terminal engine, and only the resulting cells are
// drawn. Cells are 9 by 16 pixels as on a VGA text screen, glyphs come from a
// Linux console font (PSF 1 or 2, with a Unicode table), colours from the PC's
// 16-colour palette. Blinking cells are drawn in their visible phase; the
// cursor, when visible, is the PC's underline.
//
// Exit status: 0 when the picture was written and the program ended with 0;
// 1 on any failure (the reason goes to standard error).
#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const std::string& why) {
  (void)std::fprintf(stderr, "usage_png: %s\n", why.c_str());
  std::exit(1);
}

// ---- The console font ----------------------------------------------------------

struct Font {
  int width = 8;
  int height = 16;
  int bytesPerRow = 1;
  std::vector<std::uint8_t> glyphs;  // glyph count * height * bytesPerRow
  std::map<char32_t, int> byCodePoint;

  // The bit of glyph g at pixel (x, y).
  bool Pixel(int g, int x, int y) const {
    const std::uint8_t* row =
        glyphs.data() + (static_cast<std::size_t>(g) * height + y) * bytesPerRow;
    return (row[x / 8] >> (7 - x % 8)) & 1;
  }
};

std::vector<std::uint8_t> ReadCompressedOrPlain(const std::string& path) {
  gzFile file = gzopen(path.c_str(), "rb");  // reads plain files as they are
  if (file == nullptr) Fail("cannot open the font " + path);
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  for (;;) {
    int got = gzread(file, chunk, sizeof chunk);
    if (got < 0) Fail("cannot read the font " + path);
    if (got == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  gzclose(file);
  return bytes;
}

std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Decodes one UTF-8 sequence of a PSF 2 Unicode table.
char32_t NextUtf8(const std::vector<std::uint8_t>& b, std::size_t& at) {
  std::uint8_t lead = b[at++];
  int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  char32_t code = more == 0 ? lead : lead & (0x3F >> more);
  while (more-- > 0 && at < b.size()) code = code << 6 | (b[at++] & 0x3F);
  return code;
}

Font LoadFont(const std::string& path) {
  std::vector<std::uint8_t> b = ReadCompressedOrPlain(path);
  Font font;
  std::size_t count = 0;
  std::size_t tableAt = 0;
  bool hasTable = false;
  bool psf2 = false;
  // The glyphs' bytes, size bytes from at; a font that ends before them is refused.
  auto glyphs = [&](std::size_t at, std::size_t size) {
    if (at > b.size() || size > b.size() - at) Fail("a truncated console font: " + path);
    font.glyphs.assign(b.data() + at, b.data() + at + size);
  };
  if (b.size() >= 4 && b[0] == 0x36 && b[1] == 0x04) {
    count = (b[2] & 0x01) ? 512 : 256;
    hasTable = (b[2] & 0x06) != 0;
    font.height = b[3];
    glyphs(4, count * font.height);
    tableAt = 4 + count * font.height;
  } else if (b.size() >= 32 && Le32(b, 0) == 0x864AB572u) {
    psf2 = true;
    std::uint32_t header = Le32(b, 8);
    hasTable = Le32(b, 12) & 1;
    count = Le32(b, 16);
    std::uint32_t charSize = Le32(b, 20);
    font.height = static_cast<int>(Le32(b, 24));
    font.width = static_cast<int>(Le32(b, 28));
    font.bytesPerRow = (font.width + 7) / 8;
    glyphs(header, count * charSize);
    tableAt = header + count * charSize;
  } else {
    Fail("not a PSF console font: " + path);
  }
  if (font.glyphs.size() != count * font.height * font.bytesPerRow) Fail("font truncated: " + path);
  if (!hasTable) Fail("the font has no Unicode table: " + path);
  // The table: per glyph its code points, then a terminator; sequences of
  // combined code points (after a separator) are skipped.
  std::size_t at = tableAt;
  for (std::size_t g = 0; g < count && at < b.size(); ++g) {
    bool inSequence = false;
    for (;;) {
      if (psf2) {
        if (at >= b.size()) break;
        if (b[at] == 0xFF) {
          ++at;
          break;
        }
        if (b[at] == 0xFE) {
          ++at;
          inSequence = true;
          continue;
        }
        char32_t code = NextUtf8(b, at);
        if (!inSequence) font.byCodePoint.emplace(code, static_cast<int>(g));
      } else {
        if (at + 1 >= b.size()) break;
        std::uint16_t code = static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
        at += 2;
        if (code == 0xFFFF) break;
        if (code == 0xFFFE) {
          inSequence = true;
          continue;
        }
        if (!inSequence) font.byCodePoint.emplace(code, static_cast<int>(g));
      }
    }
  }
  return font;
}

// ---- The PC palette ------------------------------------------------------------

struct Rgb {
  std::uint8_t r, g, b;
};

// The 16 colours of the PC text attribute, in PC order.
constexpr std::array<Rgb, 16> kPcPalette = {{
    {0x00, 0x00, 0x00},
    {0x00, 0x00, 0xAA},
    {0x00, 0xAA, 0x00},
    {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00},
    {0xAA, 0x00, 0xAA},
    {0xAA, 0x55, 0x00},
    {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55},
    {0x55, 0x55, 0xFF},
    {0x55, 0xFF, 0x55},
    {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55},
    {0xFF, 0x55, 0xFF},
    {0xFF, 0xFF, 0x55},
    {0xFF, 0xFF, 0xFF},
}};

// A terminal colour index (ANSI order: black, red, green, yellow, blue,
// magenta, cyan, white; 8-15 the bright ones) as a PC colour.
int PcColorOfAnsi(int index) {
  static constexpr int kPcOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kPcOfAnsi[index & 7] + (index & 8);
}

Rgb ColorOf(const VTermColor& color, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&color) : VTERM_COLOR_IS_DEFAULT_BG(&color))
    return kPcPalette[foreground ? 7 : 0];
  if (VTERM_COLOR_IS_INDEXED(&color)) {
    if (color.indexed.idx < 16) return kPcPalette[PcColorOfAnsi(color.indexed.idx)];
    Fail("a colour beyond the 16 of the PC: index " + std::to_string(color.indexed.idx));
  }
  return {color.rgb.red, color.rgb.green, color.rgb.blue};
}

// ---- PNG -------------------------------------------------------------------------

void PutBe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void PutChunk(std::vector<std::uint8_t>& out, const char* type,
              const std::vector<std::uint8_t>& data) {
  PutBe32(out, static_cast<std::uint32_t>(data.size()));
  std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
  PutBe32(out, static_cast<std::uint32_t>(crc));
}

// Writes 8-bit RGB pixels, rows top to bottom, as a PNG file.
void WritePng(const std::string& path, int width, int height, const std::vector<Rgb>& pixels) {
  std::vector<std::uint8_t> raw;
  raw.reserve(static_cast<std::size_t>(height) * (1 + width * 3));
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // no filter
    for (int x = 0; x < width; ++x) {
      const Rgb& p = pixels[static_cast<std::size_t>(y) * width + x];
      raw.insert(raw.end(), {p.r, p.g, p.b});
    }
  }
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK)
    Fail("compression failed");
  packed.resize(packedSize);

  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  PutBe32(header, static_cast<std::uint32_t>(width));
  PutBe32(header, static_cast<std::uint32_t>(height));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter, no interlace
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", packed);
  PutChunk(png, "IEND", {});

  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) Fail("cannot create " + path);
  bool ok = std::fwrite(png.data(), 1, png.size(), file) == png.size();
  ok = std::fclose(file) == 0 && ok;
  if (!ok) Fail("cannot write " + path);
}

// ---- The terminal ----------------------------------------------------------------

struct Terminal {
  VTerm* vt;
  VTermScreen* screen;
  bool cursorVisible = true;
};

int OnTermProp(VTermProp prop, VTermValue* value, void* user) {
  if (prop == VTERM_PROP_CURSORVISIBLE)
    static_cast<Terminal*>(user)->cursorVisible = value->boolean;
  return 1;
}

// Answers to the terminal's replies (cursor position reports and the like) go
// back to the program as a real terminal's would.
void OnOutput(const char* bytes, std::size_t size, void* user) {
  int master = *static_cast<int*>(user);
  while (size > 0) {
    ssize_t put = write(master, bytes, size);
    if (put <= 0) return;
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
}

// Runs the program on a pseudo-terminal of the size given, feeding everything
// it writes there into the terminal engine. Answers the program's exit status.
int RunOnTerminal(Terminal& terminal, int columns, int rows, const std::vector<char*>& argv) {
  winsize size = {};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  int master = -1;
  pid_t child = forkpty(&master, nullptr, nullptr, &size);
  if (child < 0) Fail(std::string("forkpty: ") + std::strerror(errno));
  if (child == 0) {
    (void)setenv("TERM", "xterm", 1);  // without it the program still draws
    execv(argv[0], argv.data());
    (void)std::fprintf(stderr, "usage_png: cannot run %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
  }
  vterm_output_set_callback(terminal.vt, OnOutput, &master);
  char buffer[4096];
  for (;;) {
    ssize_t got = read(master, buffer, sizeof buffer);
    if (got > 0) {
      vterm_input_write(terminal.vt, buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    break;  // EIO: every holder of the terminal's other side has closed it
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) Fail(std::string("waitpid: ") + std::strerror(errno));
  }
  close(master);
  if (!WIFEXITED(status)) Fail("the program did not exit normally");
  return WEXITSTATUS(status);
}

// On a VGA text screen the ninth pixel column repeats the eighth for the
// line-drawing characters, so that their lines join; elsewhere it is blank.
bool JoinsToTheRight(char32_t code) { return code >= 0x2500 && code <= 0x259F; }

std::vector<Rgb> Render(const Terminal& terminal, const Font& font, int columns, int rows,
                        int scale, int& width, int& height) {
  const int cellWidth = font.width == 8 ? 9 : font.width;
  const int cellHeight = font.height;
  width = columns * cellWidth * scale;
  height = rows * cellHeight * scale;
  std::vector<Rgb> pixels(static_cast<std::size_t>(width) * height);
  const int questionMark = font.byCodePoint.count(U'?') ? font.byCodePoint.at(U'?') : 0;

  VTermPos cursor;
  vterm_state_get_cursorpos(vterm_obtain_state(terminal.vt), &cursor);

  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      VTermScreenCell cell;
      vterm_screen_get_cell(terminal.screen, VTermPos{row, column}, &cell);
      char32_t code = cell.chars[0] == 0 ? U' ' : cell.chars[0];
      auto found = font.byCodePoint.find(code);
      int glyph = found == font.byCodePoint.end() ? questionMark : found->second;
      Rgb fg = ColorOf(cell.fg, true);
      Rgb bg = ColorOf(cell.bg, false);
      if (cell.attrs.reverse) std::swap(fg, bg);
      bool cursorHere = terminal.cursorVisible && cursor.row == row && cursor.col == column;
      for (int y = 0; y < cellHeight; ++y) {
        for (int x = 0; x < cellWidth; ++x) {
          int glyphX = x < font.width ? x : (JoinsToTheRight(code) ? font.width - 1 : -1);
          bool on = glyphX >= 0 && font.Pixel(glyph, glyphX, y);
          // The PC's cursor: an underline on the cell's last scan lines but one.
          if (cursorHere && (y == cellHeight - 3 || y == cellHeight - 2) && x < font.width)
            on = true;
          Rgb color = on ? fg : bg;
          for (int sy = 0; sy < scale; ++sy) {
            int py = (row * cellHeight + y) * scale + sy;
            for (int sx = 0; sx < scale; ++sx) {
              int px = (column * cellWidth + x) * scale + sx;
              pixels[static_cast<std::size_t>(py) * width + px] = color;
            }
          }
        }
      }
    }
  }
  return pixels;
}

int NumberArgument(const char* text, const char* name) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || value < 1 || value > 1000)
    Fail(std::string("bad ") + name + ": " + text);
  return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv) {
  std::string fontPath;
  std::string outPath;
  int columns = 80;
  int rows = 25;
  int scale = 1;
  int at = 1;
  for (; at < argc; ++at) {
    std::string option = argv[at];
    if (option == "--") {
      ++at;
      break;
    }
    if (at + 1 >= argc) Fail("missing value after " + option);
    const char* value = argv[++at];
    if (option == "--font")
      fontPath = value;
    else if (option == "--out")
      outPath = value;
    else if (option == "--columns")
      columns = NumberArgument(value, "--columns");
    else if (option == "--rows")
      rows = NumberArgument(value, "--rows");
    else if (option == "--scale")
      scale = NumberArgument(value, "--scale");
    else
      Fail("unknown option " + option);
  }
  if (fontPath.empty() || outPath.empty() || at >= argc)
    Fail(
        "usage: usage_png --font FONT --out FILE.png [--columns N] [--rows N] [--scale N] -- "
        "PROGRAM [ARGS...]");
  std::vector<char*> programArgv(argv + at, argv + argc);
  programArgv.push_back(nullptr);

  Font font = LoadFont(fontPath);

  Terminal terminal;
  terminal.vt = vterm_new(rows, columns);
  vterm_set_utf8(terminal.vt, 1);
  terminal.screen = vterm_obtain_screen(terminal.vt);
  static VTermScreenCallbacks callbacks = {};
  callbacks.settermprop = OnTermProp;
  vterm_screen_set_callbacks(terminal.screen, &callbacks, &terminal);
  vterm_screen_reset(terminal.screen, 1);

  int status = RunOnTerminal(terminal, columns, rows, programArgv);

  int width = 0;
  int height = 0;
  std::vector<Rgb> pixels = Render(terminal, font, columns, rows, scale, width, height);
  WritePng(outPath, width, height, pixels);
  vterm_free(terminal.vt);
  std::printf("%s: %dx%d pixels; %s exited with %d\n", outPath.c_str(), width, height,
              programArgv[0], status);
  return status == 0 ? 0 : 1;
}
