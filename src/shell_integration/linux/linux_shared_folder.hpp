// The shared folder of the Linux layer and its file-manager presence.
#pragma once

#include <filesystem>

namespace tidewell_desktop::shell_integration::linux_desktop {

// The data folder every local user of the machine may read and write.
[[nodiscard]] std::filesystem::path shared_folder_path();

// At every launch, on its own thread: checks the folder and adds its bookmark and icon;
// failures are logged warnings.
void ensure_visible_tidewell_folder();

// During the uninstall: removes the bookmark and the custom icon; failures are logged.
void revert_visible(const std::filesystem::path& folder);

}  // namespace tidewell_desktop::shell_integration::linux_desktop
