// The two agent-connection tasks and the async runtime they run on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "core/acceptance_recorder.hpp"
#include "shell/application.hpp"
#include "tidewell_desktop_runtime/runtime.hpp"

namespace tidewell_desktop {

// Worker pool for tasks plus a separate pool for blocking work; lives for the process.
class AsyncRuntime {
 public:
  AsyncRuntime();
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  // Runs fn on a worker thread; exceptions are caught and logged.
  void spawn(std::function<void()> fn);

  struct Impl;
  [[nodiscard]] Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

void spawn_startup_runtime(AsyncRuntime& runtime, std::shared_ptr<shell::Application> app,
                           std::optional<std::filesystem::path> helper, tidewell_desktop_runtime::RuntimeConfig config,
                           std::uint16_t port, AcceptanceRecorder recorder);

void spawn_health_monitor(AsyncRuntime& runtime, std::shared_ptr<shell::Application> app,
                          tidewell_desktop_runtime::RuntimeConfig config, std::uint16_t port,
                          AcceptanceRecorder recorder);

}  // namespace tidewell_desktop
