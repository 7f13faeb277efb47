#pragma once

#include <memory>

#include "core/startup_values.hpp"
#include "service/platform_layer.hpp"

namespace tidewell_desktop {

// Builds the window shell from the manifest and runs its event loop. Returns 101 when the
// shell cannot be started; once the loop has run, the process ends here with the
// application's exit code, without running static destructors under the async runtime's
// threads, which are never joined.
[[nodiscard]] int run_window_shell(StartupValues values, std::shared_ptr<platform::PlatformLayer> platform);

}  // namespace tidewell_desktop
