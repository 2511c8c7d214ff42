// The failure noted outside a call that answers a code, and the heap's first check.
#include "host/memory.h"

#include <cstdlib>

namespace host {
namespace {

Code g_noted = 0;

// About what the C++ runtime takes to throw std::bad_alloc, with room to spare.
constexpr std::size_t kThrowBlock = 1024;

// The checked block passes through here: a compiler may drop a malloc whose
// block is only tested and freed (g++ 16 does), and the check with it.
void* volatile g_checked = nullptr;

}  // namespace

Code TakeNotedFailure() {
  Code code = g_noted;
  g_noted = 0;
  return code;
}

namespace memory {

Code Noted() { return g_noted; }

void Note(Code code) {
  if (g_noted == 0) g_noted = code;
}

void CheckHeap() {
  g_checked = std::malloc(kThrowBlock);
  void* block = g_checked;
  g_checked = nullptr;
  if (block == nullptr) {
    Note(kNotEnoughMemory);
    return;
  }
  std::free(block);
}

}  // namespace memory
}  // namespace host
