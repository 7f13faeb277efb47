// Placeholder until the window shell lands: nothing to run yet.
#include "app/shell_start.hpp"

namespace tidewell_desktop {

int run_window_shell(StartupValues) { return 0; }

}  // namespace tidewell_desktop
