// Where each platform layer looks for the product's settings file. The system file wins when
// anything exists at its path; otherwise the per-user file is read.
#pragma once

#include <filesystem>
#include <optional>

#include "core/system_paths.hpp"

namespace tidewell_desktop {

struct SettingsLocations {
  std::filesystem::path system_file;
  // Nothing when the user's own folder cannot be determined.
  std::optional<std::filesystem::path> user_file;
};

// "/Library/Application Support/tidewell/config.toml", then the same under the home folder.
[[nodiscard]] SettingsLocations macos_settings_locations(const SystemPaths& paths = SystemPaths::production());

// The Linux places (src/core/linux_settings_locations.cpp).
[[nodiscard]] SettingsLocations linux_settings_locations();

}  // namespace tidewell_desktop
