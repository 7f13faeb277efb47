// The macOS layer: `osascript` dialogs and administrator runs, launchd through `plutil` and
// `launchctl`, "/Users/Shared/Tidewell" with its `chmod +a` entry and the Finder presence,
// and the Application Support settings places. It wraps the macOS service and shell-integration
// functions as they are, so its command lines stay exactly theirs.
#pragma once

#include <memory>

#include "core/system_paths.hpp"
#include "service/macos/launchd.hpp"
#include "service/platform_layer.hpp"
#include "shell_integration/macos/finder_platform.hpp"

namespace tidewell_desktop::platform {

// Every place and the Finder calls come from the caller: the executable passes the macOS ones
// (native_layer.cpp), a test its own.
[[nodiscard]] std::shared_ptr<PlatformLayer> make_macos_layer(SystemPaths paths, macos_layer::LaunchdPlaces launchd,
                                                              shell_integration::macos::FinderPlatformMaker finder);

}  // namespace tidewell_desktop::platform
