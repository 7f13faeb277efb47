// Placeholder until the GTK backend lands.
#include "shell/application.hpp"

namespace tidewell_desktop::shell {

Result<std::unique_ptr<Shell>> build_shell(ShellConfig, Manifest) {
  return make_error("the GTK window shell is not built yet");
}

}  // namespace tidewell_desktop::shell
