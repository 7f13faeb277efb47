#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <string_view>

#include "core/system_paths.hpp"
#include "service/platform_layer.hpp"

namespace tidewell_desktop {

// What the uninstall relies on. The dialogs and the privileged run default to the macOS ones
// (`osascript`); a platform layer supplies its own.
struct MachineUninstallSteps {
  // Takes the shared folder out of the sidebar and clears its icon.
  std::function<void(const std::filesystem::path& folder)> revert_visible;
  // Looks for the command-line helper anew.
  std::function<std::optional<std::filesystem::path>()> find_helper;
  // True when the person chose "Uninstall".
  std::function<bool(std::string_view question)> confirm;
  std::function<void(std::string_view text)> notify;
  // The helper's "uninstall --yes" as administrator; true when it succeeded.
  std::function<bool(const std::filesystem::path& helper)> run_uninstall;

  MachineUninstallSteps();
  [[nodiscard]] static MachineUninstallSteps production();
  // Everything from the layer; the helper is still looked for by find_tidewell_cli.
  [[nodiscard]] static MachineUninstallSteps for_layer(const std::shared_ptr<platform::PlatformLayer>& layer);
};

// Asks for confirmation, reverts the shared folder's visibility and runs the helper's
// uninstall as administrator. True when the helper's uninstall succeeded. Blocks.
[[nodiscard]] bool run_machine_uninstall();
[[nodiscard]] bool run_machine_uninstall(const MachineUninstallSteps& steps, const SystemPaths& paths);
[[nodiscard]] bool run_machine_uninstall(const std::shared_ptr<platform::PlatformLayer>& layer);

// The macOS privileged run: the helper path as one single-quoted word and " uninstall --yes",
// through `osascript` with the uninstall prompt.
[[nodiscard]] bool run_privileged_helper_uninstall(const std::filesystem::path& helper);

}  // namespace tidewell_desktop
