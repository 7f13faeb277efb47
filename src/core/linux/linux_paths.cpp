#include "core/linux/linux_paths.hpp"

namespace tidewell_desktop {

SystemPaths linux_system_paths() {
  SystemPaths paths;
  paths.system_settings_dir = "/etc/tidewell";
  paths.user_settings = UserSettingsLocation{"XDG_CONFIG_HOME", ".config"};
  // Linux places only: nothing under the home folder but ~/.local/bin, and no Homebrew prefix.
  paths.which_line = WhichLine::Exact;
  paths.fixed_helper_locations = {"/usr/local/bin/tidewell", "/usr/bin/tidewell"};
  // A data folder every local user of the machine may read and write; the package makes it.
  paths.shared_folder = "/srv/tidewell";
  return paths;
}

}  // namespace tidewell_desktop
