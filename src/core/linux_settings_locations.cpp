/*
 * Binds the shared settings lookup to the Linux layer's paths.
 */
#include "core/settings_locations.hpp"

namespace tidewell_desktop {

SettingsLocations linux_settings_locations() {
  return settings_locations(SystemPaths::for_layer(PlatformLayer::Linux));
}

}  // namespace tidewell_desktop
