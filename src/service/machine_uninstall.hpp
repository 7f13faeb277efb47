// The machine uninstall, the same on every platform: confirmation, the shared folder's
// file-manager presence taken away, a fresh helper search, the helper's uninstall as
// administrator, and a notice when it did not work. Each step is the layer's.
#pragma once

#include "service/platform_layer.hpp"

namespace tidewell_desktop {

// True when the helper's uninstall succeeded. Blocks for as long as the dialogs and the helper
// run take, so it runs on a thread of its own.
[[nodiscard]] bool run_machine_uninstall(platform::PlatformLayer& layer);

}  // namespace tidewell_desktop
