#pragma once

#include <string_view>
#include <vector>

#include "shell/image.hpp"

namespace tidewell_desktop {

// The 32x32 RGBA default window icon compiled into the application; the manifest carries it and
// the tray shows a copy.
[[nodiscard]] const shell::Image& default_window_icon();

// The theme icons as PNG files, 16 to 256 pixels, smallest first: the window's icon where the
// icon theme lacks the application's.
[[nodiscard]] std::vector<std::string_view> theme_icon_pngs();

// The tray's pixmaps: the same icon at 16, 22, 32 (the window icon), 48 and 64 pixels, smallest first.
[[nodiscard]] std::vector<shell::Image> tray_icon_sizes();

}  // namespace tidewell_desktop
