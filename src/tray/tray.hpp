// The tray icon and the main window policy: closing hides, the tray brings it back.
#pragma once

#include <memory>

#include "core/result.hpp"
#include "shell/application.hpp"

namespace tidewell_desktop::tray {

inline constexpr const char* kMainWindowLabel = "main";

// Builds the tray icon with its four entries and registers it with the shell. UI thread.
Result<void> create_tray(const std::shared_ptr<shell::Application>& app);

// Show, focus and de-miniaturise the main window; every result is ignored.
void show_main_window(shell::Application& app);

// Closing the main window hides it instead.
void setup_window_event_handlers(const std::shared_ptr<shell::Window>& window);

}  // namespace tidewell_desktop::tray
