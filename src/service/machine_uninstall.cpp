// Placeholder until service management lands.
#include "service/machine_uninstall.hpp"

namespace tidewell_desktop {

bool run_machine_uninstall() { return false; }

}  // namespace tidewell_desktop
