// How the agent-connection tasks reach the page in the main window. The agent knows no page
// scripts: whoever starts the tasks supplies these calls (the app's page_calls(), or fakes).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "shell/window.hpp"

namespace tidewell_desktop {

// Every call accepts a null window (the main window may be gone) and then does nothing.
struct PageCalls {
  std::function<void(const std::shared_ptr<shell::Window>&, std::string_view)> set_status;
  std::function<void(const std::shared_ptr<shell::Window>&, std::uint16_t)> navigate;
  std::function<void(const std::shared_ptr<shell::Window>&)> show_reconnect;
  // Whether the window shows the built-in page (the splash page with its status line).
  std::function<bool(const std::shared_ptr<shell::Window>&)> shows_builtin_page;
};

}  // namespace tidewell_desktop
