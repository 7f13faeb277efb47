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

MachineUninstallSteps::MachineUninstallSteps()
    : confirm([](std::string_view question) { return confirm_uninstall_dialog(question); }),
      notify([](std::string_view text) { ::tidewell_desktop::notify(text); }),
      run_uninstall([](const std::filesystem::path& helper) { return run_privileged_helper_uninstall(helper); }) {}

MachineUninstallSteps MachineUninstallSteps::production() {
  MachineUninstallSteps steps;
  steps.revert_visible = [](const std::filesystem::path& folder) { shell_integration::macos::revert_visible(folder); };
  steps.find_helper = [] { return find_tidewell_cli(); };
  return steps;
}

MachineUninstallSteps MachineUninstallSteps::for_layer(const std::shared_ptr<platform::PlatformLayer>& layer) {
  MachineUninstallSteps steps;
  // The layer knows its own folder; the flow still hands over the path it was given.
  steps.revert_visible = [layer](const std::filesystem::path&) { layer->revert_shared_folder_presence(); };
  steps.find_helper = [layer] { return layer->find_helper(); };
  steps.confirm = [layer](std::string_view question) { return layer->confirm_uninstall(question); };
  steps.notify = [layer](std::string_view text) { layer->notify(text); };
  steps.run_uninstall = [layer](const std::filesystem::path& helper) { return layer->run_helper_uninstall(helper); };
  return steps;
}

bool run_machine_uninstall() {
  return run_machine_uninstall(MachineUninstallSteps::production(), SystemPaths::production());
}

bool run_machine_uninstall(const std::shared_ptr<platform::PlatformLayer>& layer) {
  SystemPaths paths = SystemPaths::production();
  paths.shared_folder = layer->shared_folder();
  return run_machine_uninstall(MachineUninstallSteps::for_layer(layer), paths);
}

bool run_privileged_helper_uninstall(const std::filesystem::path& helper) {
  std::string command = shell_word_for_path(helper);
  for (const auto& arg : endpoints::helper_uninstall_args()) {
    command += ' ';
    command += arg;
  }
  return run_privileged(command, kUninstallPrompt);
}

bool run_machine_uninstall(const MachineUninstallSteps& steps, const SystemPaths& paths) {
  if (!steps.confirm(kConfirmQuestion)) return false;
  // The sidebar entry and icon go first and stay gone whatever happens next.
  steps.revert_visible(paths.shared_folder);
  // The helper found at start-up is not reused: one may have been installed since.
  const auto helper = steps.find_helper();
  if (!helper) {
    steps.notify(kNoHelperNotice);
    return false;
  }
  if (steps.run_uninstall(*helper)) return true;
  steps.notify(kFailedNotice);
  return false;
}

}  // namespace tidewell_desktop
