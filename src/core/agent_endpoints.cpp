/*
 * Builds the addresses, paths and command arguments for the agent and its service from shared
 * constants. The service label feeds the property list path, the launchd target and the disabled
 * marker, so the three stay in step.
 */
#include "core/agent_endpoints.hpp"

namespace tidewell_desktop::endpoints {

std::string agent_status_url(std::uint16_t port) {
  return "http://localhost:" + std::to_string(port) + "/api/status";
}

std::string agent_ui_address(std::uint16_t port) { return "http://localhost:" + std::to_string(port); }

std::filesystem::path service_plist_path(const SystemPaths& paths) {
  return paths.launch_daemons_dir / (std::string(kServiceLabel) + ".plist");
}

std::string launchd_service_target() { return "system/" + std::string(kServiceLabel); }

// The quotes belong to the marker and keep a longer label that contains this one from matching.
std::string launchd_disabled_marker() { return "\"" + std::string(kServiceLabel) + "\" => disabled"; }

std::vector<std::string> helper_install_args(bool with_channel_option) {
  std::vector<std::string> args{"service", "install"};
  // Without the option the result is just service install; with it, the flag and its value follow
  // as two separate arguments.
  if (with_channel_option) {
    args.emplace_back("--channel-api-url");
    args.emplace_back(kDefaultChannelApiUrl);
  }
  return args;
}

std::vector<std::string> helper_uninstall_args() { return {"uninstall", "--yes"}; }

std::vector<std::string> helper_run_supervisor_args() { return {"service", "run"}; }

}  // namespace tidewell_desktop::endpoints
