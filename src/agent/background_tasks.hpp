// Starts the two agent-connection tasks on the task pools; nobody waits for them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "agent/task_inputs.hpp"
#include "agent/task_pools.hpp"
#include "core/acceptance_recorder.hpp"
#include "shell/application.hpp"
#include "tidewell_desktop_state_machine/state_machine.hpp"

namespace tidewell_desktop {

// `page` reaches the main window's page; `services` are the platform layer's (service_calls_for).
void spawn_startup_driver(TaskPools& pools, std::shared_ptr<shell::Application> app,
                          std::optional<std::filesystem::path> helper,
                          tidewell_desktop_state_machine::MachineConfig config, std::uint16_t port,
                          AcceptanceRecorder recorder, PageCalls page, ServiceCalls services);

void spawn_health_monitor(TaskPools& pools, std::shared_ptr<shell::Application> app,
                          tidewell_desktop_state_machine::MachineConfig config, std::uint16_t port,
                          AcceptanceRecorder recorder, PageCalls page);

}  // namespace tidewell_desktop
