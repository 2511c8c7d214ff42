// The line-oriented text file the one-liner purger reads and writes.
//
// Bytes reach the host in blocks of 128, as the list's original readers and
// writers do. On reading, a line ends at CR, with one LF straight after it
// belonging to the line end; LF alone is an ordinary byte; 1Ah ends the data
// and is never taken; a line keeps at most 255 bytes and the rest is skipped.
// On writing, each line is followed by CR LF. An operation that fails leaves
// its failure code pending and returns; the caller checks it at once.
// Opening or creating with a failure pending (a name BindTextFile refused)
// does nothing, so that the failure reaches the check after it.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/file_ops.h"
#include "core/short_string.h"
#include "host/host.h"

inline constexpr std::size_t kTextBlock = 128;

struct TextFile {
  enum class State : std::uint8_t { kUnbound, kClosed, kReading, kWriting };

  FileName name;
  State state = State::kUnbound;
  host::File handle;
  char buffer[kTextBlock] = {};
  std::size_t position = 0;  // next byte to take (reading) or to fill (writing)
  std::size_t end = 0;       // reading: valid bytes in the buffer
  // Created as a replacement: the file it replaces, as it stood then.
  host::Stamp replaced;
  // A dry run's stand-in for a file it would create: takes lines and its
  // close, hands nothing to the host.
  bool planned = false;
  // The bytes handed over since the file was created.
  std::size_t written = 0;
};

// A name longer than a file name holds is refused with 3, which the next
// operation's check reports; the file stays unbound.
void BindTextFile(TextFile& file, std::string_view name);
void OpenTextForReading(TextFile& file);
void CreateTextForWriting(TextFile& file);
// Creates the file that is to replace replaced, a file open for reading: the
// host gives it what protects replaced and stamps replaced before anything of
// it is read (host::CreateReplacement; the stamp is kept in file.replaced).
void CreateTextForWriting(TextFile& file, const TextFile& replaced);
// A dry run's CreateTextForWriting: the look the creation would make at the
// name (host::LookBeforeCreate); then the file takes lines and a close as a
// created one does, and nothing reaches the host.
void PlanTextForWriting(TextFile& file);
void ReadTextLine(TextFile& file, String255& line);
// Whether the data has ended at the read position of a file open for reading:
// the end of the file or a 1Ah comes next, so every line read from here on
// is empty. A failed read leaves its code pending and answers true.
bool TextDataEnded(TextFile& file);
void WriteTextLine(TextFile& file, std::string_view line);
void CloseTextFile(TextFile& file);
