// The shared folder on Linux desktops. The package makes it (postinst: mode 0777 and default
// ACLs); at launch the app only checks it, warns once when it is not shared, and gives it the
// application's icon and a file-manager bookmark. The uninstall takes the last two away.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.hpp"
#include "core/system_paths.hpp"

namespace tidewell_desktop::shell_integration::linux_desktop {

inline constexpr std::string_view kLogTarget = "tidewell_desktop::shell_integration::linux";
inline constexpr std::string_view kBookmarkName = "Tidewell";

// Runs on the folder thread at every launch: checks `paths.shared_folder` and adds its bookmark
// and icon; every failure is one logged warning.
void ensure_shared_folder(const SystemPaths& paths);

// The icon, the GTK bookmark, then KDE's place; failures are logged warnings.
void ensure_visible(const SystemPaths& paths, const std::filesystem::path& folder);
// During the uninstall: every GTK bookmark and KDE place of the folder, then its icon; failures
// are logged.
void revert_visible(const std::filesystem::path& folder);

// The steps, each success or one error text.
[[nodiscard]] Result<void> set_folder_icon(const SystemPaths& paths, const std::filesystem::path& folder);
[[nodiscard]] Result<void> add_bookmark(const std::filesystem::path& folder);
[[nodiscard]] Result<void> remove_bookmarks(const std::filesystem::path& folder);
// KDE's places file where XDG puts it (kde_places.hpp); created only on KDE.
[[nodiscard]] Result<void> add_kde_place(const SystemPaths& paths, const std::filesystem::path& folder);
[[nodiscard]] Result<void> remove_kde_places(const std::filesystem::path& folder);
[[nodiscard]] Result<void> clear_folder_icon(const std::filesystem::path& folder);

}  // namespace tidewell_desktop::shell_integration::linux_desktop
