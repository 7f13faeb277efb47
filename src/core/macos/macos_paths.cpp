/*
 * Fills a SystemPaths with fixed macOS places, touching neither the disk nor the environment.
 */
#include "core/macos/macos_paths.hpp"

namespace tidewell_desktop {

SystemPaths macos_system_paths() {
  SystemPaths paths;
  paths.system_settings_dir = "/Library/Application Support/tidewell";
  // The empty variable name makes user_settings_dir skip the environment and go straight to the
  // home folder.
  paths.user_settings = UserSettingsLocation{"", "Library/Application Support"};
  paths.helper_dir_under_home = "Library/Application Support/tidewell/bin";
  paths.which_line = WhichLine::Trimmed;
  paths.fixed_helper_locations = {"/opt/homebrew/bin/tidewell", "/usr/local/bin/tidewell", "/usr/bin/tidewell"};
  paths.shared_folder = "/Users/Shared/Tidewell";
  return paths;
}

}  // namespace tidewell_desktop
