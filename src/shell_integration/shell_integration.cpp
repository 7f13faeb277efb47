// Placeholder until the shared-folder integration lands.
#include "shell_integration/shell_integration.hpp"

namespace tidewell_desktop::shell_integration {

void ensure_visible_tidewell_folder() {}

namespace macos {
void revert_visible(const std::filesystem::path&) {}
}  // namespace macos

}  // namespace tidewell_desktop::shell_integration
