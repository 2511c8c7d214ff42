// The text screen on POSIX. Placeholder: draws nothing yet.
#include "host/host.h"

namespace host {

ScreenArea OpenScreen() { return {80, 25}; }
void PutCell(int, int, std::uint8_t, std::uint8_t) {}
void ClearArea(std::uint8_t) {}
void ScrollAreaUp(std::uint8_t) {}
void PlaceCursor(int, int) {}
void SoundBell() {}
void ShowScreen() {}
void DiscardTypeAhead() {}
void CloseScreen() {}

}  // namespace host
