// The Linux layer's places.
#pragma once

#include "core/system_paths.hpp"

namespace tidewell_desktop {

// Settings in "/etc/tidewell", else "$XDG_CONFIG_HOME/tidewell" (an absolute XDG_CONFIG_HOME only;
// else "~/.config/tidewell"); the helper also where `which` says (its line exactly as printed),
// then "/usr/local/bin", "/usr/bin"; the shared folder "/srv/tidewell", which the package makes.
[[nodiscard]] SystemPaths linux_system_paths();

}  // namespace tidewell_desktop
