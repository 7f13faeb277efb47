// The places a platform layer keeps the product's files in. Each layer fills them with its own
// (core/macos/, core/linux/); nothing here stands for a platform, so a place the layer forgot
// is empty rather than another platform's. Tests point them at a temp folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tidewell_desktop {

// How the line `which` prints for the helper becomes a path.
enum class WhichLine {
  Exact,    // the first line as printed, and only when it is valid UTF-8: a path may begin with a blank
  Trimmed,  // the first line without a carriage return, white space trimmed, invalid UTF-8 replaced
};

// Where the per-user settings folder lives: inside the folder that `base_variable` names when it
// is set to an absolute path, else inside the home folder joined with `under_home`.
struct UserSettingsLocation {
  std::string base_variable;  // empty: always under the home folder
  std::filesystem::path under_home;
  std::filesystem::path folder{"tidewell"};
};

struct SystemPaths {
  std::filesystem::path system_settings_dir;
  UserSettingsLocation user_settings;
  // The helper is looked for beside the executable, then in `helper_dir_under_home` (joined to
  // the home folder) when there is one, then where `which` says, then in these places, then in
  // ~/.local/bin.
  std::optional<std::filesystem::path> helper_dir_under_home;
  WhichLine which_line = WhichLine::Exact;
  std::vector<std::filesystem::path> fixed_helper_locations;
  std::filesystem::path shared_folder;
  // The application icon's name in the desktop icon theme (the Linux folder icon).
  std::string app_icon_name{"com.tidewell.desktop"};
  // When set, used instead of asking the system for the running executable.
  std::optional<std::filesystem::path> executable;
};

// The per-user settings folder under `location`; nothing when neither its variable nor a home
// folder yields a place.
[[nodiscard]] std::optional<std::filesystem::path> user_settings_dir(const UserSettingsLocation& location);

// The running executable's path, or nothing when the system cannot tell.
[[nodiscard]] std::optional<std::filesystem::path> current_executable(const SystemPaths& paths);

// HOME when set and not empty, else the user database entry for the current user id.
[[nodiscard]] std::optional<std::filesystem::path> home_dir();

}  // namespace tidewell_desktop
