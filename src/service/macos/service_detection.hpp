#pragma once

#include "service/macos/launchd.hpp"

namespace tidewell_desktop::platform::macos_layer {

// True when the background service is installed, loaded and not disabled. Blocks.
[[nodiscard]] bool service_installed(const LaunchdPlaces& places);

}  // namespace tidewell_desktop::platform::macos_layer
