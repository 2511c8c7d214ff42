// Fixed-capacity byte strings: the holders for arguments, names and lines.
//
// A holder keeps at most Capacity bytes; whatever is stored or appended beyond
// that is cut off, as the programs' original string holders do. Bytes are
// carried as they are. The bytes are always followed by a NUL, so a holder can
// be handed to the host as a name.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

template <std::size_t Capacity>
class ShortString {
  static_assert(Capacity >= 1 && Capacity <= 255, "a short string holds at most 255 bytes");

 public:
  ShortString() = default;
  explicit ShortString(std::string_view text) { Assign(text); }

  void Clear() {
    size_ = 0;
    bytes_[0] = '\0';
  }
  void Assign(std::string_view text) {
    Clear();
    Append(text);
  }
  void Append(std::string_view text) {
    std::size_t room = Capacity - size_;
    std::size_t take = text.size() < room ? text.size() : room;
    std::copy_n(text.begin(), take, bytes_ + size_);
    size_ = static_cast<std::uint8_t>(size_ + take);
    bytes_[size_] = '\0';
  }
  // Appends one byte; returns false (and keeps nothing) when the holder is full.
  bool Push(char byte) {
    if (size_ == Capacity) return false;
    bytes_[size_++] = byte;
    bytes_[size_] = '\0';
    return true;
  }
  void AppendNumber(unsigned value) {
    char digits[10];
    std::size_t count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count != 0) Push(digits[--count]);
  }

  std::size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }
  bool Full() const { return size_ == Capacity; }
  static constexpr std::size_t capacity = Capacity;
  const char* CStr() const { return bytes_; }
  std::string_view View() const { return {bytes_, size_}; }
  char operator[](std::size_t index) const { return bytes_[index]; }

 private:
  std::uint8_t size_ = 0;
  char bytes_[Capacity + 1] = {};
};

// The general short string: any argument, name or line.
using String255 = ShortString<255>;
