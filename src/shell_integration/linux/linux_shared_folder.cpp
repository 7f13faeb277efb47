#include "shell_integration/linux/linux_shared_folder.hpp"

#include "core/system_paths.hpp"
#include "shell_integration/linux/shared_folder_presence.hpp"

namespace tidewell_desktop::shell_integration::linux_desktop {

std::filesystem::path shared_folder_path() { return SystemPaths::for_layer(PlatformLayer::Linux).shared_folder; }

void ensure_visible_tidewell_folder() {
  try {
    ensure_shared_folder(SystemPaths::for_layer(PlatformLayer::Linux));
  } catch (...) {
    // Only building the paths can throw here (out of memory), and then there is nothing to log with.
  }
}

}  // namespace tidewell_desktop::shell_integration::linux_desktop
