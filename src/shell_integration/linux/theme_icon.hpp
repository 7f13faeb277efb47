// The installed application icon, found the way desktop icon themes look it up: the hicolor
// theme (every theme's fallback, where applications install their icons) in each XDG data
// folder, the largest rendering first, then the legacy pixmaps folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tidewell_desktop::shell_integration::linux_desktop {

// $XDG_DATA_HOME (else ~/.local/share), then $XDG_DATA_DIRS (else /usr/local/share:/usr/share);
// relative entries are ignored, as the XDG rules ask.
[[nodiscard]] std::vector<std::filesystem::path> xdg_data_dirs();

[[nodiscard]] std::optional<std::filesystem::path> find_theme_icon(std::string_view name);

}  // namespace tidewell_desktop::shell_integration::linux_desktop
