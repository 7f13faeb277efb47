// Commands that web content may call on the application itself.
#pragma once

#include "agent/background_tasks.hpp"
#include "shell/application.hpp"

namespace tidewell_desktop::system_commands {

inline constexpr const char* kQuitApp = "quit_app";

// Ends the application with exit code 0, then answers null. Runs on `pools`, which must
// outlive the shell.
[[nodiscard]] shell::CommandHandler quit_app(TaskPools& pools);

}  // namespace tidewell_desktop::system_commands
