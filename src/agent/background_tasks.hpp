// Starts the two agent-connection tasks on the async runtime; nobody waits for them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "agent/async_runtime.hpp"
#include "agent/task_inputs.hpp"
#include "core/acceptance_recorder.hpp"
#include "shell/application.hpp"
#include "tidewell_desktop_runtime/runtime.hpp"

namespace tidewell_desktop {

// `page` reaches the main window's page; `services` are the platform layer's
// (service_calls_for), the default is the macOS calls.
void spawn_startup_runtime(AsyncRuntime& runtime, std::shared_ptr<shell::Application> app,
                           std::optional<std::filesystem::path> helper, tidewell_desktop_runtime::RuntimeConfig config,
                           std::uint16_t port, AcceptanceRecorder recorder, PageCalls page, ServiceCalls services = {});

void spawn_health_monitor(AsyncRuntime& runtime, std::shared_ptr<shell::Application> app,
                          tidewell_desktop_runtime::RuntimeConfig config, std::uint16_t port,
                          AcceptanceRecorder recorder, PageCalls page);

}  // namespace tidewell_desktop
