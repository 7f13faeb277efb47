// The agent port: from the product's settings file, else TIDEWELL_WEB_PORT, else 9090.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/settings_locations.hpp"
#include "core/system_paths.hpp"

namespace tidewell_desktop {

inline constexpr std::uint16_t kDefaultAgentPort = 9090;

struct PartialConfig {
  std::uint16_t web_port = kDefaultAgentPort;
};

namespace storage {
// The system settings file when anything exists at its path, else the per-user one (the
// locations are the layer's: see SystemPaths).
[[nodiscard]] std::optional<std::filesystem::path> config_path(const SystemPaths& paths = SystemPaths::production());
[[nodiscard]] std::optional<std::filesystem::path> config_path(const SettingsLocations& locations);
}  // namespace storage

// Strict: optional single '+', one or more decimal digits, at most 65535, no trimming.
[[nodiscard]] std::optional<std::uint16_t> parse_port_text(std::string_view text);

[[nodiscard]] std::uint16_t read_agent_port(const SystemPaths& paths = SystemPaths::production());
[[nodiscard]] std::uint16_t read_agent_port(const SettingsLocations& locations);

}  // namespace tidewell_desktop
