// The end of a run on the Windows host with a break after the last look: the
// break handling kalvex has, the last look passed, then a wait before the end
// in which the test sends the break. Writes the ready file once past the last
// look.
//   late_break_driver READY-FILE
#include "host/host.h"
#include "host/windows/win32.h"

int main(int argc, char** argv) {
  if (argc != 2) return 120;
  host::InstallBreak(host::BreakAction::kSetFlag);
  host::ListenForBreak();
  host::RestoreBreak();
  bool noted = host::TakeBreak();  // the last look
  HANDLE ready = CreateFileA(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (ready == INVALID_HANDLE_VALUE) return 121;
  CloseHandle(ready);
  Sleep(5000);
  host::EndProcess(noted ? 255 : 0);
}
