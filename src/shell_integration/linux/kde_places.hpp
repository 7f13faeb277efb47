// KDE's places list (Dolphin's and every KDE file dialog's "Places"): the XBEL file
// user-places.xbel in the XDG data folder. KDE keeps it apart from the GTK bookmarks and writes
// its own metadata, ids and groups into it, so a change here touches only our one bookmark:
// the file is parsed as XML to find where things are, then edited as bytes. A file that is not
// what KDE writes (not XBEL, not well-formed, a link, huge) is never touched.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tidewell_desktop::shell_integration::linux_desktop {

// A KDE places file is a few kilobytes; reading is bounded well above that.
inline constexpr std::size_t kPlacesFileLimit = std::size_t{1024} * 1024;

// $XDG_DATA_HOME/user-places.xbel (an absolute XDG_DATA_HOME only), else
// ~/.local/share/user-places.xbel; nothing when no home folder is known.
[[nodiscard]] std::optional<std::filesystem::path> kde_places_file_location();

// True when `current_desktop` (XDG_CURRENT_DESKTOP, colon-separated) names KDE.
[[nodiscard]] bool desktop_is_kde(std::string_view current_desktop);

enum class WhenMissing { LeaveMissing, Create };

struct KdePlace {
  std::filesystem::path folder;
  std::string title;
  std::string icon_name;
};

// Adds a bookmark of `place.folder` after every other entry, unless one of that location is
// there already (under any title). A missing file is created only with WhenMissing::Create.
[[nodiscard]] Result<void> add_kde_place(const std::filesystem::path& file, const KdePlace& place, WhenMissing missing);

// Removes every bookmark of `folder`; a missing file, or one without such a bookmark, is left as
// it is.
[[nodiscard]] Result<void> remove_kde_places(const std::filesystem::path& file, const std::filesystem::path& folder);

}  // namespace tidewell_desktop::shell_integration::linux_desktop
