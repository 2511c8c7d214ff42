// Owners of what the POSIX host opens: a descriptor or a directory stream is
// closed when its owner goes, on every path, and never twice.
#pragma once

#include <dirent.h>
#include <unistd.h>

namespace host::posix {

// A file descriptor, closed once when the owner goes. close() is never
// retried: on Linux the descriptor is released even when close reports EINTR.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  // Owns fd from now on, closing the one owned before.
  void Reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  // Gives the descriptor to a caller that closes it itself.
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// A directory stream, closed when the owner goes.
class DirectoryStream {
 public:
  explicit DirectoryStream(DIR* stream) : stream_(stream) {}
  ~DirectoryStream() {
    if (stream_ != nullptr) closedir(stream_);
  }
  DirectoryStream(const DirectoryStream&) = delete;
  DirectoryStream& operator=(const DirectoryStream&) = delete;

  DIR* Get() const { return stream_; }

 private:
  DIR* stream_;
};

}  // namespace host::posix
