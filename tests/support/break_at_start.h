// For a forked child about to exec a program: SIGINT as the program should find
// it at start, ignored or not, and optionally blocked and already pending so
// that it arrives exactly when the program first unblocks it.
#pragma once

#include <signal.h>
#include <unistd.h>

namespace testing_support {

inline void SetBreakAtStart(bool pending, bool ignored) {
  struct sigaction action = {};
  action.sa_handler = ignored ? SIG_IGN : SIG_DFL;
  sigaction(SIGINT, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigprocmask(pending ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
  if (pending) kill(getpid(), SIGINT);
}

}  // namespace testing_support
