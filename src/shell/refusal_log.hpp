// Which refusals reach the log: the first few in a while, then one line saying the rest go
// unlogged until the while is over. A page (or a bus peer) that keeps being refused must not
// fill the log, and the person reading it must still learn that refusals went on. Pure.
#pragma once

#include <chrono>

namespace tidewell_desktop::shell {

inline constexpr int kLoggedRefusalsPerWhile = 5;
inline constexpr std::chrono::seconds kRefusalLogWhile{60};

class RefusalLog {
 public:
  using Clock = std::chrono::steady_clock;
  // Log: write the refusal. LogQuietFromNow: write that further ones go unlogged for a while.
  enum class Verdict { Log, LogQuietFromNow, Quiet };

  [[nodiscard]] Verdict count(Clock::time_point now) {
    if (!started_ || now - while_start_ >= kRefusalLogWhile) {
      started_ = true;
      while_start_ = now;
      counted_ = 0;
    }
    counted_ += 1;
    if (counted_ <= kLoggedRefusalsPerWhile) return Verdict::Log;
    return counted_ == kLoggedRefusalsPerWhile + 1 ? Verdict::LogQuietFromNow : Verdict::Quiet;
  }

 private:
  Clock::time_point while_start_{};
  int counted_ = 0;
  bool started_ = false;
};

}  // namespace tidewell_desktop::shell
