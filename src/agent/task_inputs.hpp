// What the two agent-connection tasks are given, and the outside calls they make: the platform
// layer's (service_calls_for); tests put fakes in their place.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "agent/http_client.hpp"
#include "agent/page_calls.hpp"
#include "core/acceptance_recorder.hpp"
#include "core/result.hpp"
#include "service/platform_layer.hpp"
#include "service/service_install.hpp"
#include "service/supervisor.hpp"
#include "shell/application.hpp"
#include "tidewell_desktop_state_machine/state_machine.hpp"

namespace tidewell_desktop {

struct AgentTaskContext {
  std::shared_ptr<shell::Application> app;
  // builtin_machine_config with the platform layer's log place, as the shell start makes it.
  tidewell_desktop_state_machine::MachineConfig config;
  std::uint16_t port = 0;
  AcceptanceRecorder recorder;
  std::chrono::milliseconds request_time_limit = kAgentRequestTimeLimit;
  // True while the start-up flow runs: it owns the built-in page until it ends, so the health
  // monitor does not load the agent UI a second time beside it. Null: no start-up flow.
  std::shared_ptr<const std::atomic<bool>> startup_flow_running;
};

// Blocking calls run on the blocking pool; the supervisor start runs inside the task. None has a
// default: each comes from the layer, or from the test.
struct ServiceCalls {
  std::function<bool()> check_installed;
  std::function<bool()> ask_install_consent;
  std::function<bool(const std::filesystem::path&)> install;
  std::function<Result<void>(const std::filesystem::path&)> start_supervisor;
};

// The service calls of the given platform layer; the layer lives as long as any task using them.
inline ServiceCalls service_calls_for(const std::shared_ptr<platform::PlatformLayer>& layer) {
  ServiceCalls calls;
  calls.check_installed = [layer] { return layer->service_installed(); };
  calls.ask_install_consent = [layer] { return layer->ask_install_consent(kInstallConsentQuestion); };
  calls.install = [layer](const std::filesystem::path& helper) { return layer->install_service(helper); };
  calls.start_supervisor = [](const std::filesystem::path& helper) { return spawn_supervisor(helper); };
  return calls;
}

}  // namespace tidewell_desktop
