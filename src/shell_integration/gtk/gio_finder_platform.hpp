// The macOS layer's Finder calls answered with the GTK bookmarks file and GIO's custom folder
// icon, for the macOS layer built on a GTK desktop.
#pragma once

#include <memory>

#include "shell_integration/macos/finder_platform.hpp"

namespace tidewell_desktop::shell_integration::gtk {

[[nodiscard]] std::unique_ptr<macos::FinderPlatform> make_gio_finder_platform();

}  // namespace tidewell_desktop::shell_integration::gtk
