#include "core/startup_values.hpp"

#include <string_view>

namespace tidewell_desktop {

bool background_mode_requested(std::span<const char* const> argv) {
  for (std::size_t i = 1; i < argv.size(); ++i) {
    if (argv[i] != nullptr && std::string_view(argv[i]) == "--background") return true;
  }
  return false;
}

std::string start_line(const StartupValues& values) {
  return "Starting Tidewell Desktop (agent port: " + std::to_string(values.agent_port) +
         ", cli: " + (values.helper_path ? values.helper_path->string() : std::string("not found")) + ")";
}

}  // namespace tidewell_desktop
