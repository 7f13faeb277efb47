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
};

// True when any argument after the program path is exactly "--background".
[[nodiscard]] bool background_mode_requested(std::span<const char* const> argv);

// "Starting Tidewell Desktop (agent port: 9090, cli: <path or not found>)"
[[nodiscard]] std::string start_line(const StartupValues& values);

}  // namespace tidewell_desktop
