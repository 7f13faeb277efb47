// Whether the package-made shared folder is still what every local user can work in: a real
// folder (never a link), mode 0777, and a default ACL that keeps what is made inside open.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace tidewell_desktop::shell_integration::linux_desktop {

// What the check found; the error text says what is wrong, for the one warning at launch.
struct FolderCheck {
  bool is_folder = false;  // a real directory, whatever its rights: the file manager can show it
  Result<void> shared;
};

// Looks at `folder` itself (lstat): a symbolic link there is reported, never followed.
[[nodiscard]] FolderCheck check_shared_folder(const std::filesystem::path& folder);

// Whether a "system.posix_acl_default" value grants others read, write and search, which is
// what lets files made inside stay writable by every user.
[[nodiscard]] bool default_acl_opens_to_everyone(std::string_view xattr_value);

}  // namespace tidewell_desktop::shell_integration::linux_desktop
