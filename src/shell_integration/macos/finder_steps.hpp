// The four steps behind ensure_visible / revert_visible, each returning success or one error
// text, and the rules they share. Internal to the module; tests reach them directly.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/system_paths.hpp"
#include "shell_integration/macos/finder_platform.hpp"

namespace tidewell_desktop::shell_integration::macos {

inline constexpr std::string_view kFavoritesListIdentifier = "com.apple.LSSharedFileList.FavoriteItems";
inline constexpr std::string_view kFallbackDisplayName = "Tidewell";
inline constexpr std::chrono::milliseconds kSettleLimit{1000};

// The sidebar name for the folder: its last component when there is one and it is valid UTF-8.
[[nodiscard]] std::string sidebar_display_name(const std::filesystem::path& folder);

// The first existing regular file among Resources/icon.icns and Resources/icons/icon.icns in the
// bundle's Contents folder (the parent of the executable's folder).
[[nodiscard]] std::optional<std::filesystem::path> find_bundle_icon(const SystemPaths& paths);

[[nodiscard]] bool is_valid_utf8(std::string_view text);

[[nodiscard]] Result<void> set_folder_icon(const SystemPaths& paths, FinderPlatform& platform,
                                           const std::filesystem::path& folder);
[[nodiscard]] Result<void> add_sidebar_favorite(FinderPlatform& platform, const std::filesystem::path& folder);
[[nodiscard]] Result<void> remove_sidebar_favorite(FinderPlatform& platform, const std::filesystem::path& folder);
[[nodiscard]] Result<void> clear_folder_icon(FinderPlatform& platform, const std::filesystem::path& folder);

}  // namespace tidewell_desktop::shell_integration::macos
