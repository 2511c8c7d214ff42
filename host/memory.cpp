// The failure noted outside a call that answers a code, and the heap's first check.
#include "host/memory.h"

#include <cstdlib>

namespace host {
namespace {

Code g_noted = 0;

// About what the C++ runtime takes to throw std::bad_alloc, with room to spare.
constexpr std::size_t kThrowBlock = 1024;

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
  void* block = std::malloc(kThrowBlock);
  if (block == nullptr) {
    Note(kNotEnoughMemory);
    return;
  }
  std::free(block);
}

}  // namespace memory
}  // namespace host
