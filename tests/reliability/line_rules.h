// A plain model of how the one-liner list is read, line by line, written
// straight from the rules rather than from the reader's code: the data ends
// at the first 1Ah or at the end of the file; a line ends at CR, and one LF
// right after that CR belongs to its line end; LF alone is an ordinary byte;
// a line keeps its first 255 bytes; once the data has ended every line is
// empty. The blocks the reader takes its bytes in do not come into it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace line_rules {

inline constexpr std::size_t kLineCapacity = 255;

struct Line {
  std::string text;
  std::size_t start;  // offset of its first byte
  // The last offset a reader must look at to finish this line: the byte after
  // its CR (to see whether an LF follows), the 1Ah, or the end of the file.
  std::size_t lastLook;
};

// The first count lines of a file holding bytes.
inline std::vector<Line> FirstLines(std::string_view bytes, std::size_t count) {
  std::size_t dataEnd = bytes.find('\x1A');
  if (dataEnd == std::string_view::npos) dataEnd = bytes.size();
  std::vector<Line> lines;
  std::size_t at = 0;
  while (lines.size() < count) {
    Line line{std::string(), at, dataEnd};
    if (at < dataEnd) {
      std::size_t cr = bytes.substr(0, dataEnd).find('\r', at);
      std::size_t stop = cr == std::string_view::npos ? dataEnd : cr;
      line.text = std::string(bytes.substr(at, std::min(stop - at, kLineCapacity)));
      if (cr == std::string_view::npos) {
        at = dataEnd;
      } else {
        at = cr + 1;
        line.lastLook = at;
        if (at < dataEnd && bytes[at] == '\n') ++at;
      }
    }
    lines.push_back(line);
  }
  return lines;
}

// The bytes of lines written back: each followed by CR LF.
inline std::string Written(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

}  // namespace line_rules
