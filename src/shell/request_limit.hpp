// Bounds how many command requests a window's pages may have open at once, and how many bytes
// of request text they hold together. A page that floods the channel gets refusals instead of
// growing queues of handlers, arguments and replies in the UI process.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>

namespace tidewell_desktop::shell {

inline constexpr std::size_t kMaxOpenRequestsPerWindow = 256;
// Request text (as the bridge received it) of all open requests of a window together: 32
// requests just under the 16 MiB message bound held 716 MB in the UI process.
inline constexpr std::size_t kMaxOpenRequestBytesPerWindow = std::size_t{64} * 1024 * 1024;

class RequestLimit : public std::enable_shared_from_this<RequestLimit> {
 public:
  [[nodiscard]] static std::shared_ptr<RequestLimit> create(std::size_t max,
                                                            std::size_t max_bytes = kMaxOpenRequestBytesPerWindow) {
    return std::shared_ptr<RequestLimit>(new RequestLimit(max, max_bytes));
  }

  // A slot holding `bytes` that frees itself when the last copy goes, or null when every slot
  // is taken or the bytes would not fit. Any thread.
  [[nodiscard]] std::shared_ptr<void> try_acquire(std::size_t bytes = 0) {
    {
      const std::lock_guard lock(mutex_);
      if (open_ >= max_ || bytes > max_bytes_ - bytes_) return nullptr;
      ++open_;
      bytes_ += bytes;
    }
    return std::shared_ptr<void>(this, [self = shared_from_this(), bytes](void*) {
      const std::lock_guard lock(self->mutex_);
      --self->open_;
      self->bytes_ -= bytes;
    });
  }

  [[nodiscard]] std::size_t open() const {
    const std::lock_guard lock(mutex_);
    return open_;
  }
  [[nodiscard]] std::size_t open_bytes() const {
    const std::lock_guard lock(mutex_);
    return bytes_;
  }

 private:
  RequestLimit(std::size_t max, std::size_t max_bytes) : max_(max), max_bytes_(max_bytes) {}

  const std::size_t max_;
  const std::size_t max_bytes_;
  mutable std::mutex mutex_;
  std::size_t open_ = 0;
  std::size_t bytes_ = 0;
};

}  // namespace tidewell_desktop::shell
