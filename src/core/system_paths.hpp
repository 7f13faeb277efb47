// Fixed system locations. Production code uses the defaults; tests point them at a temp folder.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace tidewell_desktop {

struct SystemPaths {
  std::filesystem::path system_settings_dir{"/Library/Application Support/tidewell"};
  std::filesystem::path launch_daemons_dir{"/Library/LaunchDaemons"};
  std::filesystem::path plutil{"/usr/bin/plutil"};
  std::vector<std::filesystem::path> fixed_helper_locations{
      "/opt/homebrew/bin/tidewell", "/usr/local/bin/tidewell", "/usr/bin/tidewell"};
  std::filesystem::path shared_folder{"/Users/Shared/Tidewell"};
  // When set, used instead of asking the system for the running executable.
  std::optional<std::filesystem::path> executable;

  [[nodiscard]] static const SystemPaths& production();
};

// The running executable's path, or nothing when the system cannot tell.
[[nodiscard]] std::optional<std::filesystem::path> current_executable(const SystemPaths& paths);

// HOME when set and not empty, else the user database entry for the current user id.
[[nodiscard]] std::optional<std::filesystem::path> home_dir();

}  // namespace tidewell_desktop
