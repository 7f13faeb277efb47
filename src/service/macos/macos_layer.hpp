// The macOS layer: `osascript` dialogs and administrator runs, launchd through `plutil` and
// `launchctl`, "/Users/Shared/Tidewell" with its `chmod +a` entry and the Finder presence,
// and the Application Support settings places. It wraps the service and shell-integration
// functions as they are, so its command lines stay exactly theirs.
#pragma once

#include <memory>

#include "core/system_paths.hpp"
#include "service/platform_layer.hpp"

namespace tidewell_desktop::platform {

[[nodiscard]] std::shared_ptr<PlatformLayer> make_macos_layer(const SystemPaths& paths = SystemPaths::production());

}  // namespace tidewell_desktop::platform
