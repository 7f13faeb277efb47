#include "service/macos/launchd.hpp"

#include "core/agent_endpoints.hpp"

namespace tidewell_desktop::platform::macos_layer {

LaunchdPlaces launchd_places() { return {"/Library/LaunchDaemons", "/usr/bin/plutil"}; }

std::filesystem::path service_plist_path(const LaunchdPlaces& places) {
  return places.launch_daemons_dir / (std::string(endpoints::kServiceLabel) + ".plist");
}

std::string launchd_service_target() { return "system/" + std::string(endpoints::kServiceLabel); }

std::string launchd_disabled_marker() { return "\"" + std::string(endpoints::kServiceLabel) + "\" => disabled"; }

}  // namespace tidewell_desktop::platform::macos_layer
