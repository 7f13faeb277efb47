// Bounds how many command requests a window's pages may have open at once. A page that
// floods the channel gets refusals instead of growing queues of handlers and replies in the
// UI process.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

namespace tidewell_desktop::shell {

inline constexpr std::size_t kMaxOpenRequestsPerWindow = 256;

class RequestLimit : public std::enable_shared_from_this<RequestLimit> {
 public:
  [[nodiscard]] static std::shared_ptr<RequestLimit> create(std::size_t max) {
    return std::shared_ptr<RequestLimit>(new RequestLimit(max));
  }

  // A slot that frees itself when the last copy goes, or null when all are taken. Any thread.
  [[nodiscard]] std::shared_ptr<void> try_acquire() {
    std::size_t now = open_.load();
    do {
      if (now >= max_) return nullptr;
    } while (!open_.compare_exchange_weak(now, now + 1));
    return std::shared_ptr<void>(this, [self = shared_from_this()](void*) { self->open_.fetch_sub(1); });
  }

  [[nodiscard]] std::size_t open() const { return open_.load(); }

 private:
  explicit RequestLimit(std::size_t max) : max_(max) {}

  const std::size_t max_;
  std::atomic<std::size_t> open_{0};
};

}  // namespace tidewell_desktop::shell
