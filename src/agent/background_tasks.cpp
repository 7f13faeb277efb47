// Placeholder until the agent-connection tasks land: a plain thread pool stands in.
#include "agent/background_tasks.hpp"

#include <thread>

namespace tidewell_desktop {

struct AsyncRuntime::Impl {};

AsyncRuntime::AsyncRuntime() : impl_(std::make_unique<Impl>()) {}
AsyncRuntime::~AsyncRuntime() = default;

void AsyncRuntime::spawn(std::function<void()> fn) {
  std::thread([fn = std::move(fn)] {
    try {
      fn();
    } catch (...) {
    }
  }).detach();
}

void spawn_startup_runtime(AsyncRuntime&, std::shared_ptr<shell::Application>, std::optional<std::filesystem::path>,
                           tidewell_desktop_runtime::RuntimeConfig, std::uint16_t, AcceptanceRecorder) {}

void spawn_health_monitor(AsyncRuntime&, std::shared_ptr<shell::Application>, tidewell_desktop_runtime::RuntimeConfig,
                          std::uint16_t, AcceptanceRecorder) {}

}  // namespace tidewell_desktop
