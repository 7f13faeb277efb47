#pragma once

#include "core/system_paths.hpp"

namespace tidewell_desktop {

// True when the background service is installed, loaded and not disabled. Blocks.
[[nodiscard]] bool service_installed(const SystemPaths& paths = SystemPaths::production());

}  // namespace tidewell_desktop
