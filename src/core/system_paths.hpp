// Fixed system locations. Production code uses the defaults; tests point them at a temp folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tidewell_desktop {

// The platform layers a build can use; each keeps its settings and shared folder elsewhere.
enum class PlatformLayer { MacOS, Linux };

// Where the command-line helper is looked for, besides the application's own folder.
enum class HelperSearch {
  MacOS,  // ~/Library/Application Support/tidewell/bin, `which` (trimmed), the fixed places, ~/.local/bin
  Linux,  // `which` (its line exactly as printed), the fixed places, ~/.local/bin
};

// Where the per-user settings folder lives: inside the folder that `base_variable` names when it
// is set to an absolute path, else inside the home folder joined with `under_home`.
struct UserSettingsLocation {
  std::string base_variable;  // empty: always under the home folder
  std::filesystem::path under_home;
  std::filesystem::path folder{"tidewell"};
};

struct SystemPaths {
  std::filesystem::path system_settings_dir{"/Library/Application Support/tidewell"};
  UserSettingsLocation user_settings{"", "Library/Application Support"};
  std::filesystem::path launch_daemons_dir{"/Library/LaunchDaemons"};
  std::filesystem::path plutil{"/usr/bin/plutil"};
  std::vector<std::filesystem::path> fixed_helper_locations{"/opt/homebrew/bin/tidewell", "/usr/local/bin/tidewell",
                                                            "/usr/bin/tidewell"};
  std::filesystem::path shared_folder{"/Users/Shared/Tidewell"};
  // The application icon's name in the desktop icon theme (the Linux folder icon).
  std::string app_icon_name{"com.tidewell.desktop"};
  HelperSearch helper_search = HelperSearch::MacOS;
  // When set, used instead of asking the system for the running executable.
  std::optional<std::filesystem::path> executable;

  // The production locations of a layer.
  [[nodiscard]] static SystemPaths for_layer(PlatformLayer layer);
  [[nodiscard]] static const SystemPaths& production();
};

// The per-user settings folder under `location`; nothing when neither its variable nor a home
// folder yields a place.
[[nodiscard]] std::optional<std::filesystem::path> user_settings_dir(const UserSettingsLocation& location);

// The running executable's path, or nothing when the system cannot tell.
[[nodiscard]] std::optional<std::filesystem::path> current_executable(const SystemPaths& paths);

// HOME when set and not empty, else the user database entry for the current user id.
[[nodiscard]] std::optional<std::filesystem::path> home_dir();

}  // namespace tidewell_desktop
