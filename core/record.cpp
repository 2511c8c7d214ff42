// The record of a run's changes.
#include "core/record.h"

#include "core/run.h"
#include "host/host.h"

namespace {

// Turns the changes of a run, or the step that failed, into single lines of text. StartRecord sets
// the mode and program name that the later calls read; until it runs, the mode is kNone and they
// return without writing. Lines about changes go to standard output, worded by the mode as planned
// or done, and failure lines go to standard error.
Record g_record = Record::kNone;
// A view, not a copy: the text given to StartRecord must outlive every later RecordFailure.
std::string_view g_program;

// One line is built here and written in one call. An entry of 255 bytes
// takes at most 4 bytes each as \xHH; names are shorter.
class Line {
 public:
  Line& Put(std::string_view text) {
    for (char c : text) PutByte(c);
    return *this;
  }
  // Digits come out lowest first, so 120 is held as 0, 2, 1 and put backwards. The do loop gives 0
  // its one digit.
  Line& Number(std::size_t value) {
    char digits[24];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count != 0) PutByte(digits[--count]);
    return *this;
  }
  Line& Shown(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char c : text) {
      // Where char is signed, a byte such as E9h would be negative and index outside kHex;
      // unsigned, it gives \xE9.
      unsigned char byte = static_cast<unsigned char>(c);
      if (byte >= 0x20 && byte < 0x7F) {
        PutByte(c);
      } else {
        PutByte('\\');
        PutByte('x');
        PutByte(kHex[byte >> 4]);
        PutByte(kHex[byte & 0xF]);
      }
    }
    return *this;
  }
  // The verb in the record's tense: "would remove" or "removed".
  Line& Verb(std::string_view plan, std::string_view done) {
    return g_record == Record::kPlan ? Put("would ").Put(plan) : Put(done);
  }
  void ToOutput() {
    PutByte('\n');
    host::WriteStandardOutput(bytes_, size_);
  }
  void ToError() {
    PutByte('\n');
    host::WriteStandardError(bytes_, size_);
  }

 private:
  void PutByte(char c) {
    if (size_ < sizeof bytes_ - 1) bytes_[size_++] = c;
  }
  // Left uninitialized, since only the first size_ bytes are handed to the host.
  char bytes_[1280];
  std::size_t size_ = 0;
};

}  // namespace

void StartRecord(Record record, std::string_view program) {
  g_record = record;
  g_program = program;
  if (record != Record::kNone) host::KeepStandardStreams();
}

Record RecordKept() { return g_record; }

void RecordRemoved(std::string_view name) {
  if (g_record == Record::kNone) return;
  Line().Verb("remove '", "removed '").Shown(name).Put("'").ToOutput();
}

void RecordRenamed(std::string_view oldName, std::string_view newName) {
  if (g_record == Record::kNone) return;
  Line()
      .Verb("rename '", "renamed '")
      .Shown(oldName)
      .Put("' to '")
      .Shown(newName)
      .Put("'")
      .ToOutput();
}

void RecordDropped(std::string_view entry) {
  if (g_record == Record::kNone) return;
  Line().Verb("drop entry 1: ", "dropped entry 1: ").Shown(entry).ToOutput();
}

void RecordReplaced(std::string_view name, unsigned lines, std::size_t bytes) {
  if (g_record == Record::kNone) return;
  Line()
      .Verb("replace '", "replaced '")
      .Shown(name)
      .Put("' (")
      .Number(lines)
      .Put(" lines, ")
      .Number(bytes)
      .Put(" bytes)")
      .ToOutput();
}

void RecordPlanDone() {
  if (g_record != Record::kPlan) return;
  Line()
      .Put("would end with 0, unless a full disk or a change made meanwhile stops the run")
      .ToOutput();
}

// Belongs between the step and its CheckIo, which ends the run on a failure. The code is only read
// here, so it stays pending for that check.
void RecordFailure(std::string_view step, std::string_view name, std::string_view newName) {
  FailureCode code = PendingFailure();
  if (g_record == Record::kNone || code == 0) return;
  Line line;
  line.Put(g_program).Put(": cannot ").Put(step).Put(" '").Shown(name);
  // Each branch supplies the quote that closes the first name: "' to '" here, or "': " below when
  // newName is empty.
  if (!newName.empty()) line.Put("' to '").Shown(newName);
  line.Put("': ").Put(host::SystemMessage(code)).ToError();
}
