#pragma once

#include "core/startup_values.hpp"

namespace tidewell_desktop {

// Builds the window shell from the manifest and runs its event loop. Returns 101 when the
// shell cannot be started; once the loop has run, the process ends here with the
// application's exit code, without running static destructors under the async runtime's
// threads, which are never joined.
[[nodiscard]] int run_window_shell(StartupValues values);

}  // namespace tidewell_desktop
