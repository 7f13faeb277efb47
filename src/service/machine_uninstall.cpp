#include "service/machine_uninstall.hpp"

#include <string>
#include <string_view>

#include "core/agent_endpoints.hpp"
#include "core/helper_discovery.hpp"
#include "service/applescript.hpp"
#include "shell_integration/shell_integration.hpp"

namespace tidewell_desktop {
namespace {

constexpr std::string_view kConfirmQuestion =
    "Remove Tidewell from this machine?\n\nThe Tidewell folder and any files you've received are kept.";
constexpr std::string_view kUninstallPrompt = "Tidewell needs to remove its background service.";
constexpr std::string_view kNoHelperNotice =
    "Tidewell's background service couldn't be removed automatically (command-line helper not found). Run "
    "`tidewell uninstall` from a terminal to finish.";
constexpr std::string_view kFailedNotice =
    "Uninstall didn't complete. You can finish from a terminal with: tidewell uninstall";

}  // namespace

MachineUninstallSteps MachineUninstallSteps::production() {
  return MachineUninstallSteps{
      [](const std::filesystem::path& folder) { shell_integration::macos::revert_visible(folder); },
      [] { return find_tidewell_cli(); },
  };
}

bool run_machine_uninstall() {
  return run_machine_uninstall(MachineUninstallSteps::production(), SystemPaths::production());
}

bool run_machine_uninstall(const MachineUninstallSteps& steps, const SystemPaths& paths) {
  if (!confirm_uninstall_dialog(kConfirmQuestion)) return false;
  // The sidebar entry and icon go first and stay gone whatever happens next.
  steps.revert_visible(paths.shared_folder);
  // The helper found at start-up is not reused: one may have been installed since.
  const auto helper = steps.find_helper();
  if (!helper) {
    notify(kNoHelperNotice);
    return false;
  }
  std::string command = shell_word_for_path(*helper);
  for (const auto& arg : endpoints::helper_uninstall_args()) {
    command += ' ';
    command += arg;
  }
  if (run_privileged(command, kUninstallPrompt)) return true;
  notify(kFailedNotice);
  return false;
}

}  // namespace tidewell_desktop
