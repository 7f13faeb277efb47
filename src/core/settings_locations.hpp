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

}  // namespace tidewell_desktop
