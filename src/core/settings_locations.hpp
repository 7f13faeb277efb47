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

// The settings file in `paths.system_settings_dir`, then in the per-user folder that
// `paths.user_settings` describes.
[[nodiscard]] SettingsLocations settings_locations(const SystemPaths& paths);

// "/Library/Application Support/tidewell/config.toml", then the same under the home folder.
[[nodiscard]] SettingsLocations macos_settings_locations(const SystemPaths& paths = SystemPaths::production());

// "/etc/tidewell/config.toml", then "$XDG_CONFIG_HOME/tidewell/config.toml" (an absolute
// XDG_CONFIG_HOME only; else "~/.config/tidewell/config.toml").
[[nodiscard]] SettingsLocations linux_settings_locations();

}  // namespace tidewell_desktop
