// The macOS shared folder "/Users/Shared/Tidewell": created open to every local user (mode 0777
// and an inherited "everyone" entry through `chmod +a`), with the app's icon and a Finder
// sidebar entry.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "core/result.hpp"
#include "core/system_paths.hpp"
#include "shell_integration/macos/finder_platform.hpp"

namespace tidewell_desktop::shell_integration::macos {

// The folder's own warnings; those of its icon and sidebar entry go under kLogTarget.
inline constexpr std::string_view kFolderLogTarget = "tidewell_desktop::shell_integration";
inline constexpr std::string_view kLogTarget = "tidewell_desktop::shell_integration::macos";

// Grants the group "everyone" full, inherited rights on the shared folder.
inline constexpr std::string_view kEveryoneAce =
    "everyone allow list,add_file,search,add_subdirectory,delete_child,readattr,writeattr,readextattr,"
    "writeextattr,readsecurity,read,write,append,execute,delete,file_inherit,directory_inherit";

// At every launch, on its own detached thread: creates `paths.shared_folder`, opens it to everyone
// and makes it visible; failures are logged warnings.
void ensure_visible_tidewell_folder(const SystemPaths& paths, FinderPlatform& platform);

// Mode 0777 on the folder itself, then the everyone entry through `chmod -a` / `chmod +a` on PATH.
// A link in the folder's place is refused, never followed.
[[nodiscard]] Result<void> relax_folder_permissions(const std::filesystem::path& folder);

// Sets the app's icon on the folder and adds it to the sidebar favourites; failures are logged.
void ensure_visible(const SystemPaths& paths, FinderPlatform& platform, const std::filesystem::path& folder);

// Removes the sidebar entry and clears the custom icon; failures are logged warnings.
void revert_visible(FinderPlatform& platform, const std::filesystem::path& folder);

// The user's sidebar favourites, or nothing when the platform has no such list.
[[nodiscard]] std::unique_ptr<FavoritesList> make_favorites_list(FinderPlatform& platform);

}  // namespace tidewell_desktop::shell_integration::macos
