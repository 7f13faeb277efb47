#pragma once

#include "shell/image.hpp"

namespace tidewell_desktop {

// The 32x32 RGBA default window icon compiled into the application; the manifest carries it and
// the tray shows a copy.
[[nodiscard]] const shell::Image& default_window_icon();

}  // namespace tidewell_desktop
