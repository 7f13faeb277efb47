// A file descriptor closed when its owner goes.
#pragma once

#include <unistd.h>

namespace tidewell_desktop::shell::gtk {

// Takes over a descriptor; a negative number, such as a failed open's -1, means none and is not
// closed. With copy and move deleted, get() only lends the number until destruction.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor(FileDescriptor&&) = delete;
  FileDescriptor& operator=(FileDescriptor&&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace tidewell_desktop::shell::gtk
