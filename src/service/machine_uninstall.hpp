#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "core/system_paths.hpp"

namespace tidewell_desktop {

// What the uninstall relies on besides its dialogs and the privileged run.
struct MachineUninstallSteps {
  // Takes the shared folder out of the sidebar and clears its icon.
  std::function<void(const std::filesystem::path& folder)> revert_visible;
  // Looks for the command-line helper anew.
  std::function<std::optional<std::filesystem::path>()> find_helper;

  [[nodiscard]] static MachineUninstallSteps production();
};

// Asks for confirmation, reverts the shared folder's visibility and runs the helper's
// uninstall as administrator. True when the helper's uninstall succeeded. Blocks.
[[nodiscard]] bool run_machine_uninstall();
[[nodiscard]] bool run_machine_uninstall(const MachineUninstallSteps& steps, const SystemPaths& paths);

}  // namespace tidewell_desktop
