#include "service/macos/privileged_helper.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "core/agent_endpoints.hpp"
#include "service/macos/applescript.hpp"
#include "service/macos/service_detection.hpp"
#include "service/service_install.hpp"

namespace tidewell_desktop::platform::macos_layer {
namespace {

constexpr std::string_view kInstallPrompt = "Tidewell needs to install its background service.";
constexpr std::string_view kUninstallPrompt = "Tidewell needs to remove its background service.";

std::string helper_command(const std::filesystem::path& helper, const std::vector<std::string>& args) {
  std::string command = shell_word_for_path(helper);
  for (const auto& arg : args) {
    command += ' ';
    command += arg;
  }
  return command;
}

}  // namespace

bool elevated_service_install(const std::filesystem::path& helper, const SystemPaths& paths,
                              const LaunchdPlaces& launchd) {
  const auto args = endpoints::helper_install_args(helper_is_the_applications_own(helper, paths));
  if (!run_privileged(helper_command(helper, args), kInstallPrompt)) return false;
  return service_installed(launchd);
}

bool run_privileged_helper_uninstall(const std::filesystem::path& helper) {
  return run_privileged(helper_command(helper, endpoints::helper_uninstall_args()), kUninstallPrompt);
}

}  // namespace tidewell_desktop::platform::macos_layer
