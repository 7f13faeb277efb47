// The macOS layer's places.
#pragma once

#include "core/system_paths.hpp"

namespace tidewell_desktop {

// Settings in "/Library/Application Support/tidewell", else "~/Library/Application Support/tidewell";
// the helper also in "~/Library/Application Support/tidewell/bin", `which` read trimmed, then
// "/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"; the shared folder "/Users/Shared/Tidewell".
[[nodiscard]] SystemPaths macos_system_paths();

}  // namespace tidewell_desktop
