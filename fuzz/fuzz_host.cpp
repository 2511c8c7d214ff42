// The fuzzers' host: only what the code under test reaches.
#include "fuzz/fuzz_host.h"

#include <cstdlib>
#include <cstring>

#include "host/host.h"

namespace fuzz_host {
namespace {
// The one state the calls below share: the File handle is ignored, so reads draw on list and
// writes add to written whichever handle is passed.
Files g_files;
}  // namespace

Files& Current() { return g_files; }

Files& Reset() {
  // Assigns over the same object, so references taken earlier stay valid and see the cleared
  // state.
  g_files = Files();
  return g_files;
}

}  // namespace fuzz_host

namespace host {

using fuzz_host::Current;

Code OpenForReading(const char*, File& file) {
  file.value = 1;
  return 0;
}

Code CreateForWriting(const char*, File& file) {
  file.value = 2;
  return 0;
}

Code LookBeforeCreate(const char*) { return 0; }

Code CreateReplacement(const char*, File, File& file, Stamp&) {
  file.value = 2;
  return 0;
}

Code ReadFile(File, void* buffer, std::size_t capacity, std::size_t& got) {
  fuzz_host::Files& f = Current();
  std::size_t size = capacity;
  // Sizes are taken in turn: {3, 5} gives 3, 5, 3 and so on. The empty check also keeps the modulo
  // from dividing by zero.
  if (!f.readSizes.empty()) size = f.readSizes[f.readCount % f.readSizes.size()];
  ++f.readCount;
  if (size > capacity) size = capacity;
  // The calls here never move readAt past the end of list, so this unsigned subtraction cannot
  // wrap; at the end it gives 0.
  if (size > f.list.size() - f.readAt) size = f.list.size() - f.readAt;
  std::memcpy(buffer, f.list.data() + f.readAt, size);
  f.readAt += size;
  got = size;
  return 0;
}

void PassHole(File) {
  fuzz_host::Files& f = Current();
  if (!f.holes) return;
  while (f.readAt < f.list.size() && f.list[f.readAt] == '\0') ++f.readAt;
}

Code WriteFile(File, const void* data, std::size_t size) {
  fuzz_host::Files& f = Current();
  f.written.append(static_cast<const char*>(data), size);
  f.writes.push_back(size);
  return 0;
}

Code CommitFile(File) {
  ++Current().commits;
  return 0;
}

Code CloseFile(File) {
  ++Current().closes;
  return 0;
}

Text CommandTail() { return {Current().tail.data(), Current().tail.size()}; }
const char* HostHelpWord() { return nullptr; }

// The run's ends are never reached by the code under test.
void InstallBreak(BreakAction) {}
void ListenForBreak() {}
void RestoreBreak() {}
// Aborting turns an unexpected call into a crash the fuzzer reports.
void WriteStandardOutput(const char*, std::size_t) { std::abort(); }
void EndProcess(std::uint8_t) { std::abort(); }
Code TakeNotedFailure() { return 0; }

}  // namespace host
