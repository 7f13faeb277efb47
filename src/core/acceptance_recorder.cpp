/*
 * Appends each event as one JSON line to a file descriptor shared by all copies of a recorder. The
 * descriptor comes from a stream or from the path in the environment; without one, recording does
 * nothing.
 */
#include "core/acceptance_recorder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace tidewell_desktop {

// Owns the descriptor and closes it when the last recorder copy goes away.
struct AcceptanceRecorder::Shared {
  explicit Shared(int descriptor) : fd(descriptor) {}
  ~Shared() { ::close(fd); }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  int fd;
  std::mutex mutex;
};

AcceptanceRecorder::AcceptanceRecorder(std::FILE* file) {
  if (file == nullptr) return;
  // Unbuffered writes on the descriptor: every line goes straight to the file.
  const int fd = ::dup(::fileno(file));
  // Closing the stream leaves the duplicated descriptor open, and it is closed even when the
  // duplication failed.
  std::fclose(file);
  if (fd >= 0) shared_ = std::make_shared<Shared>(fd);
}

AcceptanceRecorder AcceptanceRecorder::from_environment() {
  const char* path = std::getenv("TIDEWELL_DESKTOP_EVENT_LOG");
  if (path == nullptr || *path == '\0') return {};
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return {};
  AcceptanceRecorder recorder;
  recorder.shared_ = std::make_shared<Shared>(fd);
  return recorder;
}

void AcceptanceRecorder::record(std::string_view event) const {
  if (!shared_) return;
  static constexpr std::string_view kPrefix = "{\"event\":\"";
  static constexpr std::string_view kSuffix = "\"}\n";
  std::string line;
  line.reserve(kPrefix.size() + event.size() + kSuffix.size());
  line.append(kPrefix).append(event).append(kSuffix);
  // Held over the whole loop, so a line written in several parts is not mixed with another copy's
  // line.
  const std::lock_guard lock(shared_->mutex);
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(shared_->fd, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a full disk or a closed file is ignored
    // The line for app-started has 24 bytes; if the first write takes 10, the next one starts at
    // offset 10 with 14 left.
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace tidewell_desktop
