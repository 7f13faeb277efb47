// The one-time start-up routine the shell runs on the UI thread once its windows exist.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "agent/background_tasks.hpp"
#include "core/acceptance_recorder.hpp"
#include "core/result.hpp"
#include "service/platform_layer.hpp"
#include "shell/application.hpp"
#include "tidewell_desktop_state_machine/state_machine.hpp"

namespace tidewell_desktop {

enum class LaunchMode { Normal, Background };

struct SetupValues {
  std::optional<std::filesystem::path> helper_path;
  AcceptanceRecorder recorder;
  tidewell_desktop_state_machine::MachineConfig machine_config;
  std::uint16_t agent_port = 0;
  LaunchMode launch_mode = LaunchMode::Normal;
  // The platform this build talks to; shared with the tasks, the tray and the folder thread.
  std::shared_ptr<platform::PlatformLayer> platform;
};

// What the application keeps once it is set up, for the rest of the run.
struct RunningParts {
  // How the application changes what its tray icon shows; null when no tray could be made.
  std::shared_ptr<shell::Tray> tray;
};

// Starts the shared-folder thread, the tray, the main window's close policy, both agent
// tasks on `pools`, and shows the window unless launched in the background. Fails only
// when a thread cannot be started.
[[nodiscard]] Result<RunningParts> run_setup_hook(const std::shared_ptr<shell::Application>& app, SetupValues values,
                                                  TaskPools& pools);

// TIDEWELL_OPEN_DEVTOOLS asks for the web inspector when set to any valid UTF-8 text, the
// empty text included. `value` is the variable's raw value, null when unset.
[[nodiscard]] bool devtools_requested(const char* value);

}  // namespace tidewell_desktop
