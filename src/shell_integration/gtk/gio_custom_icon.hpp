// A folder's custom icon as file managers on Linux desktops read it: GIO's
// "metadata::custom-icon", kept per user by gvfsd-metadata. Without that store (no gvfs) GIO
// cannot keep the attribute and no file manager would show it.
#pragma once

#include <optional>
#include <string>

#include "core/result.hpp"

namespace tidewell_desktop::shell_integration::gtk {

enum class FollowLinks { Yes, No };

// Whether GIO can keep "metadata::" attributes for `path` here.
[[nodiscard]] bool custom_icons_supported(const std::string& path);

// Sets the icon to `icon_uri`, or removes it when there is none; the error is GIO's text.
[[nodiscard]] Result<void> set_custom_icon(const std::string& folder, const std::optional<std::string>& icon_uri,
                                           FollowLinks follow);

}  // namespace tidewell_desktop::shell_integration::gtk
