#include "core/settings_locations.hpp"

namespace tidewell_desktop {

// PLACEHOLDER (filled in on the linux-folder branch): /etc/tidewell/config.toml and
// $XDG_CONFIG_HOME/tidewell/config.toml (default ~/.config/tidewell/config.toml). Until then
// the Linux layer reads the same places as the macOS one.
SettingsLocations linux_settings_locations() { return macos_settings_locations(); }

}  // namespace tidewell_desktop
