#include "core/startup_values.hpp"

#include <string_view>

#include "core/process.hpp"

namespace tidewell_desktop {

namespace {

bool has_switch(std::span<const char* const> argv, std::string_view name) {
  // The program path itself is never a switch.
  for (std::size_t i = 1; i < argv.size(); ++i) {
    if (argv[i] != nullptr && std::string_view(argv[i]) == name) return true;
  }
  return false;
}

}  // namespace

bool background_mode_requested(std::span<const char* const> argv) { return has_switch(argv, "--background"); }

bool quit_requested(std::span<const char* const> argv) { return has_switch(argv, "--quit"); }

bool agent_port_query_requested(std::span<const char* const> argv) {
  return argv.size() == 2 && argv[1] != nullptr && std::string_view(argv[1]) == "--print-agent-port";
}

std::string start_line(const StartupValues& values) {
  // A path is bytes here; the log line is text, so invalid sequences are replaced.
  const std::string cli = values.helper_path ? process::lossy_utf8(values.helper_path->native()) : "not found";
  return "Starting Tidewell Desktop (agent port: " + std::to_string(values.agent_port) + ", cli: " + cli + ")";
}

}  // namespace tidewell_desktop
