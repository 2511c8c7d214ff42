// The usage screen of kalvex.
#include "rumor/usage.h"

#include "core/run.h"
#include "rumor/console.h"

namespace {

constexpr std::uint8_t kBlack = 0;
constexpr std::uint8_t kCyan = 3;
constexpr std::uint8_t kLightGray = 7;
constexpr std::uint8_t kDarkGray = 8;
constexpr std::uint8_t kWhite = 15;

// The title with the makers' credit after it; the row stays within 79
// characters so that its line end does not leave an empty row.
constexpr std::string_view kTitle =
    " telegard . Rum[ors] (file purger) v1x - ported by the text tools project";
constexpr std::string_view kUsage = "   Invalid parameters :  kalvex <C:\\TGPATH> <from> <to>";
constexpr std::string_view kExample = "   example:  c:\\ kalvex c:\\telegard\\text 0 10";

static_assert(kTitle.size() <= 79, "the title row must not wrap");
static_assert(kUsage.size() == 55 && kExample.size() == 45);

// 79 characters: "qez" 26 times and one more "q".
void WriteSeparator() {
  SetTextColor(kDarkGray);
  for (int i = 0; i < 26; ++i) {
    ConsoleWrite("qez");
    CheckIo(site::kUsageSeparatorPiece);
  }
  ConsoleWriteLine("q");
  CheckIo(site::kUsageSeparatorEnd);
}

}  // namespace

void ShowUsage() {
  SetTextColor(kLightGray);
  SetTextBackground(kBlack);
  ClearScreen();
  ConsoleWriteLine("");
  CheckIo(site::kUsageBlankLine);
  WriteSeparator();
  SetTextColor(kWhite);
  ConsoleWriteLine(kTitle);
  CheckIo(site::kUsageTitle);
  ConsoleWriteLine("");
  CheckIo(site::kUsageTitleGap);
  SetTextColor(kLightGray);
  ConsoleWriteLine(kUsage);
  CheckIo(site::kUsageText);
  SetTextColor(kCyan);
  ConsoleWriteLine(kExample);
  CheckIo(site::kUsageExample);
  WriteSeparator();
  EndRun(0);
}
