// Drives the console of kalvex, as the program does, with steps given as
// arguments, so tests can put any text on a real terminal through it:
//
//   color=N   SetTextColor(N)        back=N   SetTextBackground(N)
//   clear     ClearScreen()
//   write=HEX ConsoleWrite(bytes)    line=HEX ConsoleWriteLine(bytes)
//
// HEX is the text's bytes as pairs of hexadecimal digits. The run ends with
// EndRun(0) after the last step.
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/run.h"
#include "host/host.h"
#include "rumor/console.h"

namespace {

std::string FromHex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  host::BindProcess(argc, argv);
  StartRun(BreakHandling::kAwaitsConsole);
  StartConsole();
  for (int i = 1; i < argc; ++i) {
    std::string_view step = argv[i];
    std::string_view value = step.substr(step.find('=') + 1);
    if (step.starts_with("color=")) {
      SetTextColor(static_cast<std::uint8_t>(std::stoi(std::string(value))));
    } else if (step.starts_with("back=")) {
      SetTextBackground(static_cast<std::uint8_t>(std::stoi(std::string(value))));
    } else if (step == "clear") {
      ClearScreen();
    } else if (step.starts_with("write=")) {
      ConsoleWrite(FromHex(value));
    } else if (step.starts_with("line=")) {
      ConsoleWriteLine(FromHex(value));
    } else {
      EndRun(100);
    }
  }
  EndRun(0);
}
