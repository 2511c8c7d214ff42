// TextFile: reading lines from and writing lines to a file in 128-byte blocks.
#include "oneliner/text_file.h"

#include "core/run.h"

namespace {

constexpr FailureCode kNeverBound = 102;
constexpr FailureCode kNotOpen = 103;
constexpr FailureCode kNotOpenForReading = 104;
constexpr FailureCode kNotOpenForWriting = 105;

constexpr char kCr = '\x0D';
constexpr char kLf = '\x0A';
constexpr char kEndOfData = '\x1A';

bool IsOpen(const TextFile& file) {
  return file.state == TextFile::State::kReading || file.state == TextFile::State::kWriting;
}

// The byte at the read position, refilling the buffer when it is used up;
// false when the data has ended or the refill failed (its code pending).
bool PeekByte(TextFile& file, char& byte) {
  if (file.position == file.end) {
    std::size_t got = 0;
    FailureCode code = host::ReadFile(file.handle, file.buffer, kTextBlock, got);
    file.position = 0;
    file.end = got;
    if (code != 0) {
      SetPendingFailure(code);
      return false;
    }
    if (got == 0) return false;
  }
  byte = file.buffer[file.position];
  return true;
}

// Whether the block just used up held only NUL bytes, as a hole of a sparse
// file reads. Only then is it worth asking where the data goes on: a list
// without holes is read block by block, nothing else asked.
bool UsedUpBlockWasNul(const TextFile& file) {
  if (file.position != file.end || file.end == 0) return false;
  for (std::size_t i = 0; i < file.end; ++i)
    if (file.buffer[i] != '\0') return false;
  return true;
}

// Hands the buffered bytes to the host; position returns to 0 either way.
FailureCode HandOver(TextFile& file) {
  std::size_t count = file.position;
  file.position = 0;
  file.written += count;
  if (count == 0 || file.planned) return 0;
  return host::WriteFile(file.handle, file.buffer, count);
}

// Opening closes a file that is open first; a failure of that close is not
// the open's concern.
void CloseBeforeOpening(TextFile& file) {
  if (!IsOpen(file)) return;
  if (file.state == TextFile::State::kWriting) (void)HandOver(file);
  if (!file.planned) (void)host::CloseFile(file.handle);
  file.planned = false;
  file.state = TextFile::State::kClosed;
}

// Creates the file for writing, as the replacement of replaced when given.
void CreateWriting(TextFile& file, const TextFile* replaced) {
  if (PendingFailure() != 0) return;
  if (file.state == TextFile::State::kUnbound) return SetPendingFailure(kNeverBound);
  CloseBeforeOpening(file);
  FailureCode code =
      replaced != nullptr
          ? host::CreateReplacement(file.name.CStr(), replaced->handle, file.handle, file.replaced)
          : host::CreateForWriting(file.name.CStr(), file.handle);
  if (code != 0) return SetPendingFailure(code);
  file.state = TextFile::State::kWriting;
  file.position = 0;
  file.written = 0;
}

}  // namespace

void BindTextFile(TextFile& file, std::string_view name) {
  file.state = TextFile::State::kUnbound;
  file.position = 0;
  file.end = 0;
  if (TakeFileName(name, file.name)) file.state = TextFile::State::kClosed;
}

void OpenTextForReading(TextFile& file) {
  if (PendingFailure() != 0) return;
  if (file.state == TextFile::State::kUnbound) return SetPendingFailure(kNeverBound);
  CloseBeforeOpening(file);
  FailureCode code = host::OpenForReading(file.name.CStr(), file.handle);
  if (code != 0) return SetPendingFailure(code);
  file.state = TextFile::State::kReading;
  file.position = 0;
  file.end = 0;
}

void CreateTextForWriting(TextFile& file) { CreateWriting(file, nullptr); }

void CreateTextForWriting(TextFile& file, const TextFile& replaced) {
  if (PendingFailure() == 0 && replaced.state != TextFile::State::kReading)
    return SetPendingFailure(kNotOpenForReading);
  CreateWriting(file, &replaced);
}

void PlanTextForWriting(TextFile& file) {
  if (PendingFailure() != 0) return;
  if (file.state == TextFile::State::kUnbound) return SetPendingFailure(kNeverBound);
  CloseBeforeOpening(file);
  if (FailureCode code = host::LookBeforeCreate(file.name.CStr()); code != 0)
    return SetPendingFailure(code);
  file.state = TextFile::State::kWriting;
  file.planned = true;
  file.position = 0;
  file.written = 0;
}

void ReadTextLine(TextFile& file, String255& line) {
  line.Clear();
  if (file.state != TextFile::State::kReading) return SetPendingFailure(kNotOpenForReading);
  char byte = 0;
  // The line's bytes, up to a CR or a 1Ah (neither taken) or 255 bytes.
  while (!line.Full() && PeekByte(file, byte) && byte != kCr && byte != kEndOfData) {
    line.Push(byte);
    ++file.position;
  }
  if (PendingFailure() != 0) return;
  // The rest of the line up to and including its CR, then one LF right after
  // it. A 1Ah or the end of the data stops the skipping. A hole holds only NUL
  // bytes, which end no line, so it is passed over unread.
  for (;;) {
    if (UsedUpBlockWasNul(file)) host::PassHole(file.handle);
    if (!PeekByte(file, byte) || byte == kEndOfData) break;
    ++file.position;
    if (byte == kCr) {
      if (PeekByte(file, byte) && byte == kLf) ++file.position;
      break;
    }
  }
}

bool TextDataEnded(TextFile& file) {
  if (file.state != TextFile::State::kReading) {
    SetPendingFailure(kNotOpenForReading);
    return true;
  }
  char byte = 0;
  return !PeekByte(file, byte) || byte == kEndOfData;
}

void WriteTextLine(TextFile& file, std::string_view line) {
  if (file.state != TextFile::State::kWriting) return SetPendingFailure(kNotOpenForWriting);
  char ending[2] = {kCr, kLf};
  for (std::string_view part : {line, std::string_view(ending, 2)}) {
    for (char byte : part) {
      file.buffer[file.position++] = byte;
      if (file.position == kTextBlock) {
        if (FailureCode code = HandOver(file); code != 0) return SetPendingFailure(code);
      }
    }
  }
}

void CloseTextFile(TextFile& file) {
  if (!IsOpen(file)) return SetPendingFailure(kNotOpen);
  FailureCode code = 0;
  if (file.planned) {
    (void)HandOver(file);
    file.planned = false;
    file.state = TextFile::State::kClosed;
    return;
  }
  if (file.state == TextFile::State::kWriting) {
    code = HandOver(file);
    // The data goes to stable storage before anyone can rely on the file
    // being complete: the one-liner purger deletes the old list next.
    if (code == 0) code = host::CommitFile(file.handle);
  }
  // The handle is closed all the same; a failing close reports over the
  // handing over's failure.
  FailureCode closed = host::CloseFile(file.handle);
  if (closed != 0) code = closed;
  file.state = TextFile::State::kClosed;
  SetPendingFailure(code);
}
