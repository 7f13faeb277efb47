// Captures every log line written during a test, with the target it was written under.
#pragma once

#include <spdlog/sinks/ringbuffer_sink.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/log.hpp"

namespace tidewell_desktop::testing {

// Equality covers target, level and text together, so comparing two vectors of lines checks their
// number, order and full content at once.
struct LogLine {
  std::string target;
  std::string level;
  std::string text;
  bool operator==(const LogLine&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const LogLine& line) {
  return os << line.level << " [" << line.target << "] " << line.text;
}

inline LogLine warning(std::string_view target, std::string text) {
  return LogLine{std::string(target), "warning", std::move(text)};
}

class LogCapture {
 public:
  // The ring keeps the last 1000 messages; past that the oldest drop out.
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1000)) {
    log::reset();
    (void)log::install_with_sink(sink_);
  }
  // Resets the log but does not reinstall an earlier sink, so after a nested capture ends the
  // outer one is not hooked up again from here.
  ~LogCapture() { log::reset(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Goes from oldest to newest. The raw messages hold views into their own buffers, which die with
  // the loop, so each part is copied into a string.
  [[nodiscard]] std::vector<LogLine> lines() const {
    std::vector<LogLine> out;
    for (const auto& msg : sink_->last_raw()) {
      const auto level = spdlog::level::to_string_view(msg.level);
      out.push_back(LogLine{std::string(msg.logger_name.data(), msg.logger_name.size()),
                            std::string(level.data(), level.size()),
                            std::string(msg.payload.data(), msg.payload.size())});
    }
    return out;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace tidewell_desktop::testing
