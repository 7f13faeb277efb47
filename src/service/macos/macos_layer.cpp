#include "service/macos/macos_layer.hpp"

#include <utility>

#include "core/helper_discovery.hpp"
#include "service/macos/applescript.hpp"
#include "service/macos/privileged_helper.hpp"
#include "service/macos/service_detection.hpp"
#include "shell_integration/macos/shared_folder.hpp"

namespace tidewell_desktop::platform {
namespace {

namespace finder = shell_integration::macos;

// The helper is on the search path where the product installs it on macOS.
constexpr std::string_view kNoHelperNotice =
    "Tidewell's background service couldn't be removed automatically (command-line helper not found). Run "
    "`tidewell uninstall` from a terminal to finish.";
constexpr std::string_view kFailedNotice =
    "Uninstall didn't complete. You can finish from a terminal with: tidewell uninstall";

class MacosLayer final : public PlatformLayer {
 public:
  MacosLayer(SystemPaths paths, macos_layer::LaunchdPlaces launchd, finder::FinderPlatformMaker finder)
      : paths_(std::move(paths)), launchd_(std::move(launchd)), finder_(std::move(finder)) {}

  bool service_installed() override { return macos_layer::service_installed(launchd_); }

  bool ask_install_consent(std::string_view question) override { return macos_layer::confirm_dialog(question); }
  bool confirm_uninstall(std::string_view question) override { return macos_layer::confirm_uninstall_dialog(question); }
  void notify(std::string_view text) override { macos_layer::notify(text); }

  bool install_service(const std::filesystem::path& helper) override {
    return macos_layer::elevated_service_install(helper, paths_, launchd_);
  }
  bool run_helper_uninstall(const std::filesystem::path& helper) override {
    return macos_layer::run_privileged_helper_uninstall(helper);
  }

  void provision_shared_folder() override {
    with_finder([&](finder::FinderPlatform& platform) { finder::ensure_visible_tidewell_folder(paths_, platform); });
  }
  void revert_shared_folder_presence() override {
    with_finder([&](finder::FinderPlatform& platform) { finder::revert_visible(platform, paths_.shared_folder); });
  }

  [[nodiscard]] SettingsLocations settings_locations() const override {
    return ::tidewell_desktop::settings_locations(paths_);
  }
  [[nodiscard]] std::optional<std::filesystem::path> find_helper() const override { return find_tidewell_cli(paths_); }
  [[nodiscard]] std::string service_log_place() const override { return std::string(macos_layer::kSupervisorLogPath); }
  [[nodiscard]] std::string uninstall_no_helper_notice() const override { return std::string(kNoHelperNotice); }
  [[nodiscard]] std::string uninstall_failed_notice(const std::filesystem::path& /*helper*/) const override {
    return std::string(kFailedNotice);
  }
  // The menu-bar item's click hides the window whenever it is on screen.
  [[nodiscard]] shell::TrayClickHides tray_click_hides() const override { return shell::TrayClickHides::VisibleWindow; }

 private:
  template <class Body>
  void with_finder(Body&& body) {
    std::unique_ptr<finder::FinderPlatform> platform;
    try {
      platform = finder_();
    } catch (...) {
      return;  // only allocation can fail here, and then there is nothing to log with either
    }
    if (platform) body(*platform);
  }

  SystemPaths paths_;
  macos_layer::LaunchdPlaces launchd_;
  finder::FinderPlatformMaker finder_;
};

}  // namespace

std::shared_ptr<PlatformLayer> make_macos_layer(SystemPaths paths, macos_layer::LaunchdPlaces launchd,
                                                shell_integration::macos::FinderPlatformMaker finder) {
  return std::make_shared<MacosLayer>(std::move(paths), std::move(launchd), std::move(finder));
}

}  // namespace tidewell_desktop::platform
