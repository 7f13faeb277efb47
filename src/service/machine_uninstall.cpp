#include "service/machine_uninstall.hpp"

#include <string_view>

namespace tidewell_desktop {
namespace {

constexpr std::string_view kConfirmQuestion =
    "Remove Tidewell from this machine?\n\nThe Tidewell folder and any files you've received are kept.";

}  // namespace

bool run_machine_uninstall(platform::PlatformLayer& layer) {
  if (!layer.confirm_uninstall(kConfirmQuestion)) return false;
  // The sidebar entry and icon go first and stay gone whatever happens next.
  layer.revert_shared_folder_presence();
  // The helper found at start-up is not reused: one may have been installed since.
  const auto helper = layer.find_helper();
  if (!helper) {
    layer.notify(layer.uninstall_no_helper_notice());
    return false;
  }
  if (layer.run_helper_uninstall(*helper)) return true;
  layer.notify(layer.uninstall_failed_notice(*helper));
  return false;
}

}  // namespace tidewell_desktop
