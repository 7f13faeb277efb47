// The agent port: from the product's settings file, else TIDEWELL_WEB_PORT, else 9090.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/settings_locations.hpp"

namespace tidewell_desktop {

inline constexpr std::uint16_t kDefaultAgentPort = 9090;

// A settings file larger than this is unusable: the product's file holds one key, and a
// link to a device or a /proc file must not be read without end.
inline constexpr std::size_t kMaxSettingsFileBytes = 64 * 1024;
// Dotted keys and table headers with more parts than this make the file unusable: the TOML
// library nests a table per part, recursively, and tens of thousands of parts overflow the stack.
inline constexpr std::size_t kMaxSettingsKeyParts = 64;

struct PartialConfig {
  std::uint16_t web_port = kDefaultAgentPort;
};

namespace storage {
// The system settings file when anything exists at its path (links not followed, so a
// dangling link is an unusable system file), else the per-user one (the locations are the
// layer's: see settings_locations).
[[nodiscard]] std::optional<std::filesystem::path> config_path(const SettingsLocations& locations);
}  // namespace storage

// True when no dotted key or table header of the TOML text has more than
// kMaxSettingsKeyParts parts (strings and comments are skipped). Pure.
[[nodiscard]] bool settings_key_depth_allowed(std::string_view text);

// Strict: optional single '+', one or more decimal digits, at most 65535, no trimming.
[[nodiscard]] std::optional<std::uint16_t> parse_port_text(std::string_view text);

[[nodiscard]] std::uint16_t read_agent_port(const SettingsLocations& locations);

}  // namespace tidewell_desktop
