// Lifecycle milestones as one compact JSON line each, for acceptance runs.
// Copies share one file and one lock; without a file, recording is a single test.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string_view>

namespace tidewell_desktop {

class AcceptanceRecorder {
 public:
  AcceptanceRecorder() = default;
  // Takes ownership of an open, writable stream.
  explicit AcceptanceRecorder(std::FILE* file);

  // Opens the file named by TIDEWELL_DESKTOP_EVENT_LOG for append; no file when unset or unopenable.
  [[nodiscard]] static AcceptanceRecorder from_environment();

  // Event names are fixed lower-case words joined by hyphens; they are written unescaped.
  void record(std::string_view event) const;

  [[nodiscard]] bool has_file() const { return static_cast<bool>(shared_); }

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace tidewell_desktop
