#include "core/agent_endpoints.hpp"

namespace tidewell_desktop::endpoints {

std::string agent_status_url(std::uint16_t port) {
  return "http://localhost:" + std::to_string(port) + "/api/status";
}

std::string agent_ui_address(std::uint16_t port) { return "http://localhost:" + std::to_string(port); }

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
