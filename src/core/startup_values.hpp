// What the entry point settles once before any window exists.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace tidewell_desktop {

struct StartupValues {
  std::uint16_t agent_port = 0;
  std::optional<std::filesystem::path> helper_path;
  bool background = false;
  // `--quit`: the running instance is asked to quit, and this launch ends.
  bool quit_running = false;
};

// True when any argument after the program path is exactly "--background".
[[nodiscard]] bool background_mode_requested(std::span<const char* const> argv);

// True when any argument after the program path is exactly "--quit".
[[nodiscard]] bool quit_requested(std::span<const char* const> argv);

// True when the only argument after the program path is exactly "--print-agent-port": the
// program then prints the agent port it would use and ends (scripts ask it instead of reading
// the settings themselves). Any other command line starts the app as usual.
[[nodiscard]] bool agent_port_query_requested(std::span<const char* const> argv);

// "Starting Tidewell Desktop (agent port: 9090, cli: <path or not found>)"
[[nodiscard]] std::string start_line(const StartupValues& values);

}  // namespace tidewell_desktop
