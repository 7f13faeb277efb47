// The shared folder: created open to every local user, with the app's icon and a sidebar entry.
#pragma once

#include <filesystem>

namespace tidewell_desktop::shell_integration {

// Runs on its own detached thread at every launch; failures are logged warnings.
void ensure_visible_tidewell_folder();

namespace macos {
// Removes the sidebar entry and clears the custom icon; failures are logged warnings.
void revert_visible(const std::filesystem::path& folder);
}  // namespace macos

}  // namespace tidewell_desktop::shell_integration
