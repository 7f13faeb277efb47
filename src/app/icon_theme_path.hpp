// Where hosts find the application's theme icon when it is not installed.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tidewell_desktop {

// The folder holding an icon theme with `icon_name` (its scalable hicolor icon) next to the
// executable at `executable`, up to three folders above it, as a build tree stages it; empty
// when there is none, or when the folder is one of `data_dirs`' (colon-separated, as
// XDG_DATA_DIRS; empty means the default /usr/local/share:/usr/share) icons folders, which
// hosts search anyway.
[[nodiscard]] std::string icon_theme_path_for(const std::filesystem::path& executable, std::string_view icon_name,
                                              std::string_view data_dirs);

// The same for the running program and the environment's XDG_DATA_DIRS.
[[nodiscard]] std::string running_icon_theme_path(std::string_view icon_name);

}  // namespace tidewell_desktop
