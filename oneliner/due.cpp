// listtrim --due.
#include "oneliner/due.h"

#include <initializer_list>

#include "core/about.h"
#include "core/file_ops.h"
#include "core/run.h"
#include "host/host.h"
#include "host/letters.h"
#include "oneliner/text_file.h"

namespace {

constexpr std::string_view kListName = "ZORBAVEN.DAT";
constexpr std::string_view kLastCompanion = "QUELTA11.DAT";

// What one look at the directory's entries found.
struct Found {
  unsigned lists = 0;
  FileName listSpellings[2];
  bool lastCompanion = false;
  // A companion numbered 12 or more: an entry beyond the eleventh.
  FileName beyond;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether name is QUELTAn.DAT, in any letter case, n 12 or more written as
// the series writes numbers (no sign, no leading zero).
bool IsCompanionBeyond(std::string_view name) {
  constexpr std::string_view kPrefix = "QUELTA";
  constexpr std::string_view kExtension = ".DAT";
  if (name.size() <= kPrefix.size() + kExtension.size()) return false;
  if (!host::SameIgnoringCase(name.substr(0, kPrefix.size()), kPrefix)) return false;
  if (!host::SameIgnoringCase(name.substr(name.size() - kExtension.size()), kExtension))
    return false;
  std::string_view digits =
      name.substr(kPrefix.size(), name.size() - kPrefix.size() - kExtension.size());
  if (digits[0] == '0') return false;
  for (char c : digits)
    if (!IsDigit(c)) return false;
  return digits.size() > 2 || (digits.size() == 2 && (digits[0] > '1' || digits[1] >= '2'));
}

void Visit(const char* entry, void* context) {
  Found& found = *static_cast<Found*>(context);
  std::string_view name = entry;
  if (host::SameIgnoringCase(name, kListName)) {
    if (found.lists < 2) found.listSpellings[found.lists].Assign(name);
    ++found.lists;
  } else if (host::SameIgnoringCase(name, kLastCompanion)) {
    found.lastCompanion = true;
  } else if (found.beyond.Empty() && IsCompanionBeyond(name)) {
    found.beyond.Assign(name);
  }
}

// The run's records live for the whole run, outside any stack frame.
Found g_found;
TextFile g_list;
String255 g_line;

// The one line on standard error, its parts one after the other, and 255.
[[noreturn]] void CannotTell(std::initializer_list<std::string_view> parts) {
  WriteError("listtrim --due: ");
  for (std::string_view part : parts) WriteError(part);
  WriteError("\n");
  EndRun(kCannotTell);
}

}  // namespace

void AnswerDue(std::string_view directory) {
  std::string_view shown = directory.empty() ? std::string_view(".") : directory;
  if (FailureCode code = TryChangeDir(directory); code != 0)
    CannotTell({"cannot open the directory '", shown, "': ", host::SystemMessage(code)});
  if (FailureCode code = host::ListEntries(Visit, &g_found); code != 0)
    CannotTell({"cannot read the directory '", shown, "': ", host::SystemMessage(code)});
  if (g_found.lists == 0) CannotTell({"no one-liner list ZORBAVEN.DAT in '", shown, "'"});
  if (g_found.lists > 1)
    CannotTell({"the list stands under two spellings, '", g_found.listSpellings[0].View(),
                "' and '", g_found.listSpellings[1].View(),
                "', which a trim refuses; remove the stale one"});
  std::string_view list = g_found.listSpellings[0].View();

  // The list as a trim reads it: eleven lines, then whether a twelfth and a
  // thirteenth begin before the data ends.
  BindTextFile(g_list, list);
  OpenTextForReading(g_list);
  if (FailureCode code = PendingFailure(); code != 0)
    CannotTell({"cannot read '", list, "': ", host::SystemMessage(code)});
  for (unsigned line = 1; line <= 11 && PendingFailure() == 0; ++line) ReadTextLine(g_list, g_line);
  bool twelfth = PendingFailure() == 0 && !TextDataEnded(g_list);
  if (twelfth) ReadTextLine(g_list, g_line);
  bool thirteenth = twelfth && PendingFailure() == 0 && !TextDataEnded(g_list);
  if (FailureCode code = PendingFailure(); code != 0)
    CannotTell({"cannot read '", list, "': ", host::SystemMessage(code)});

  if (thirteenth)
    CannotTell({"two entries are pending ('", list,
                "' has a thirteenth line); a trim would drop one unseen: repair by hand"});
  if (!g_found.beyond.Empty())
    CannotTell({"two entries are pending ('", g_found.beyond.View(),
                "' stands); a trim would leave it behind: repair by hand"});
  EndRun(twelfth && g_found.lastCompanion ? kTrimDue : kNoTrimDue);
}
