// How the application addresses the product's outside programs: the agent, its
// background service and the command-line helper.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell_desktop::endpoints {

// The background service as a launchd daemon (macOS layer); the helper installs it under this label.
inline constexpr std::string_view kServiceLabel = "com.tidewell.agent";
// The same service as a systemd system unit (Linux layer); the helper installs it under this name.
inline constexpr std::string_view kSystemdUnit = "tidewell-agent.service";
inline constexpr std::string_view kDefaultChannelApiUrl = "https://channel.tidewell.app";
inline constexpr std::string_view kHelperName = "tidewell";

// "http://localhost:<port>/api/status"
[[nodiscard]] std::string agent_status_url(std::uint16_t port);
// "http://localhost:<port>" (no path; the URL parser adds the root path)
[[nodiscard]] std::string agent_ui_address(std::uint16_t port);

// The helper's three command lines, as separate words.
[[nodiscard]] std::vector<std::string> helper_install_args(bool with_channel_option);
[[nodiscard]] std::vector<std::string> helper_uninstall_args();
[[nodiscard]] std::vector<std::string> helper_run_supervisor_args();

}  // namespace tidewell_desktop::endpoints
