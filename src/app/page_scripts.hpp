// What the native side sends into the page: status lines, the reconnect overlay, navigation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "agent/page_calls.hpp"
#include "shell/window.hpp"

namespace tidewell_desktop {

// Shown when the agent answers its status requests but its page never loads (a port squatter
// that answers only the status, say): the window went back to the built-in page, and the
// health monitor's next answer asks for the agent's page again.
inline constexpr const char* kAgentPageStalledStatus =
    "Tidewell service is running, but its page does not load. Retrying...";

// The built-in page script (ui/shell.js), byte for byte.
[[nodiscard]] std::string_view shell_script();

// RFC 8259 string literal, quotes included.
[[nodiscard]] std::string json_string(std::string_view text);

[[nodiscard]] std::string status_script(std::string_view text);
[[nodiscard]] std::string reconnect_script();
// "http://localhost:<port>/" in its standard form (port 80 drops out).
[[nodiscard]] std::string agent_ui_url(std::uint16_t port);

void set_splash_status(const std::shared_ptr<shell::Window>& window, std::string_view text);
void navigate_to_agent(const std::shared_ptr<shell::Window>& window, std::uint16_t port);
void show_reconnect(const std::shared_ptr<shell::Window>& window);
// The built-in page again, with kAgentPageStalledStatus on it.
void show_agent_page_stalled(const std::shared_ptr<shell::Window>& window);
// False for a missing window and for one whose address cannot be read.
[[nodiscard]] bool shows_builtin_page(const std::shared_ptr<shell::Window>& window);

// The calls above, for the agent-connection tasks.
[[nodiscard]] PageCalls page_calls();

}  // namespace tidewell_desktop
