// TextFile against the plain model of the line rules: whatever the bytes and
// wherever the reads end (the host delivers short reads of sizes the input
// chooses, so the 128-byte blocks fall anywhere), the lines read are those of
// the model; and the lines written come out as the model's bytes, handed
// over in whole 128-byte blocks with the rest at the close, committed once.
// Passing over holes (runs of NUL bytes the host may jump) changes no line.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>

#include "core/run.h"
#include "fuzz/fuzz_host.h"
#include "oneliner/text_file.h"
#include "tests/reliability/line_rules.h"

namespace {

TextFile g_list;
TextFile g_temporary;
String255 g_line;

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  fuzz_host::Files& files = fuzz_host::Reset();
  files.holes = input.ConsumeBool();
  std::size_t sizes = input.ConsumeIntegralInRange<std::size_t>(0, 8);
  for (std::size_t i = 0; i < sizes; ++i)
    files.readSizes.push_back(input.ConsumeIntegralInRange<std::size_t>(1, kTextBlock));
  files.list = input.ConsumeRemainingBytesAsString();

  // Every line up to the end of the data (one more than it has CRs at most),
  // and two more after it.
  std::size_t count = 3;
  for (char c : files.list) count += c == '\r';
  const std::vector<line_rules::Line> expected = line_rules::FirstLines(files.list, count);

  StartRun(BreakHandling::kEndsRun);
  BindTextFile(g_list, "ZORBAVEN.DAT");
  BindTextFile(g_temporary, "zoRbaven.tmp");
  OpenTextForReading(g_list);
  CreateTextForWriting(g_temporary);
  Check(PendingFailure() == 0);
  std::vector<std::string> texts;
  for (const line_rules::Line& line : expected) {
    ReadTextLine(g_list, g_line);
    Check(PendingFailure() == 0);
    Check(g_line.View() == line.text);
    WriteTextLine(g_temporary, g_line.View());
    Check(PendingFailure() == 0);
    texts.push_back(line.text);
  }
  CloseTextFile(g_temporary);
  CloseTextFile(g_list);
  Check(PendingFailure() == 0);

  Check(files.written == line_rules::Written(texts));
  for (std::size_t i = 0; i < files.writes.size(); ++i) {
    bool last = i + 1 == files.writes.size();
    Check(files.writes[i] == kTextBlock ||
          (last && files.writes[i] > 0 && files.writes[i] < kTextBlock));
  }
  Check(files.commits == 1 && files.closes == 2);
  return 0;
}
