// How many links a window may hand to the system: a small burst, then one more every few
// seconds. A page that tries more (a loop of clicks, a flood of `opener.open_url`) gets
// refusals, and the log gets one line per run of refusals. Pure.
#pragma once

#include <chrono>
#include <cstddef>

namespace tidewell_desktop::shell {

inline constexpr std::size_t kMaxLinkBurstPerWindow = 5;
inline constexpr std::chrono::seconds kLinkRefillInterval{1};

class LinkRate {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Verdict { Allowed, Refused, RefusedAgain };

  // Counts one link at `now`; Refused is the first refusal since the last allowed link.
  [[nodiscard]] Verdict take(Clock::time_point now) {
    if (!started_) {
      started_ = true;
      last_ = now;
    }
    // Whole intervals only, so a steady trickle cannot outrun the refill.
    while (tokens_ < kMaxLinkBurstPerWindow && now - last_ >= kLinkRefillInterval) {
      tokens_ += 1;
      last_ += kLinkRefillInterval;
    }
    if (tokens_ == kMaxLinkBurstPerWindow) last_ = now;
    if (tokens_ == 0) {
      const Verdict verdict = refusing_ ? Verdict::RefusedAgain : Verdict::Refused;
      refusing_ = true;
      return verdict;
    }
    tokens_ -= 1;
    refusing_ = false;
    return Verdict::Allowed;
  }

 private:
  std::size_t tokens_ = kMaxLinkBurstPerWindow;
  Clock::time_point last_{};
  bool started_ = false;
  bool refusing_ = false;
};

}  // namespace tidewell_desktop::shell
