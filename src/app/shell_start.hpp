#pragma once

#include "core/startup_values.hpp"

namespace tidewell_desktop {

// Builds the window shell from the manifest and runs its event loop; returns the exit code.
[[nodiscard]] int run_window_shell(StartupValues values);

}  // namespace tidewell_desktop
