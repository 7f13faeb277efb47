/*
 * Implements the platform interface by forwarding each request to the macOS service and
 * shell-integration functions. One stored set of paths feeds detection, installation, the folder's
 * removal from view and the settings places, so they agree on where things are. The class is local
 * to this source, and callers get it through make_macos_layer as a shared PlatformLayer.
 */
#include "service/macos/macos_layer.hpp"

#include <utility>

#include "service/applescript.hpp"
#include "service/machine_uninstall.hpp"
#include "service/service_detection.hpp"
#include "service/service_install.hpp"
#include "shell_integration/shell_integration.hpp"

namespace tidewell_desktop::platform {
namespace {

class MacosLayer final : public PlatformLayer {
 public:
  explicit MacosLayer(SystemPaths paths) : paths_(std::move(paths)) {}

  [[nodiscard]] std::string_view name() const override { return "macos"; }

  // The leading :: is needed: inside the class the plain name finds this member, which takes no
  // argument, and hides the free function.
  bool service_installed() override { return ::tidewell_desktop::service_installed(paths_); }

  bool ask_install_consent(std::string_view question) override { return confirm_dialog(question); }
  bool confirm_uninstall(std::string_view question) override { return confirm_uninstall_dialog(question); }
  void notify(std::string_view text) override { ::tidewell_desktop::notify(text); }

  // True needs more than a successful administrator run: the service must also be detected
  // afterwards under the same paths_.
  bool install_service(const std::filesystem::path& helper) override {
    return elevated_service_install(helper, paths_);
  }
  bool run_helper_uninstall(const std::filesystem::path& helper) override {
    return run_privileged_helper_uninstall(helper);
  }

  [[nodiscard]] std::filesystem::path shared_folder() const override { return paths_.shared_folder; }
  void provision_shared_folder() override { shell_integration::ensure_visible_tidewell_folder(); }
  void revert_shared_folder_presence() override { shell_integration::macos::revert_visible(paths_.shared_folder); }

  [[nodiscard]] SettingsLocations settings_locations() const override { return macos_settings_locations(paths_); }

 private:
  // The layer's own copy, set at construction and not reassigned by its methods.
  SystemPaths paths_;
};

}  // namespace

std::shared_ptr<PlatformLayer> make_macos_layer(const SystemPaths& paths) {
  return std::make_shared<MacosLayer>(paths);
}

}  // namespace tidewell_desktop::platform
