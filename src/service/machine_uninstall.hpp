#pragma once

namespace tidewell_desktop {

// Asks for confirmation, reverts the shared folder's visibility and runs the helper's
// uninstall as administrator. True when the helper's uninstall succeeded. Blocks.
[[nodiscard]] bool run_machine_uninstall();

}  // namespace tidewell_desktop
