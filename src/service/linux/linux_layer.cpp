#include "service/linux/linux_layer.hpp"

#include <cstdlib>
#include <utility>

#include "core/agent_endpoints.hpp"
#include "core/helper_discovery.hpp"
#include "core/log.hpp"
#include "service/linux/linux_dialogs.hpp"
#include "service/linux/linux_service.hpp"
#include "service/linux/uninstall_notices.hpp"
#include "service/service_install.hpp"
#include "shell_integration/linux/shared_folder_presence.hpp"

namespace tidewell_desktop::platform {
namespace {

namespace folder = shell_integration::linux_desktop;

class LinuxLayer final : public PlatformLayer {
 public:
  explicit LinuxLayer(SystemPaths paths) : paths_(std::move(paths)) {}

  bool service_installed() override { return linux_layer::systemd_unit_enabled(); }

  bool ask_install_consent(std::string_view question) override {
    // An empty answer compares unequal, so a closed or unshowable dialog counts as a refusal. The
    // literal must match the label in the form.
    return dialogs_.ask(linux_layer::install_consent_dialog(question)) == "Install";
  }
  bool confirm_uninstall(std::string_view question) override {
    return dialogs_.ask(linux_layer::uninstall_confirmation_dialog(question)) == "Uninstall";
  }
  // Returns once the notice is closed; the answer carries no choice and is dropped.
  void notify(std::string_view text) override { (void)dialogs_.ask(linux_layer::notice_dialog(text)); }

  bool install_service(const std::filesystem::path& helper) override {
    const auto args = endpoints::helper_install_args(helper_is_the_applications_own(helper, paths_));
    if (elevate(helper, args) != linux_layer::ElevatedOutcome::Succeeded) return false;
    // A helper that reports success without leaving an enabled unit behind has not installed it.
    return service_installed();
  }
  bool run_helper_uninstall(const std::filesystem::path& helper) override {
    return elevate(helper, endpoints::helper_uninstall_args()) == linux_layer::ElevatedOutcome::Succeeded;
  }

  void provision_shared_folder() override { folder::ensure_shared_folder(paths_); }
  void revert_shared_folder_presence() override { folder::revert_visible(paths_.shared_folder); }

  [[nodiscard]] SettingsLocations settings_locations() const override {
    return ::tidewell_desktop::settings_locations(paths_);
  }
  // The service is a systemd unit: what it writes goes to the journal.
  [[nodiscard]] std::string service_log_place() const override {
    return "its journal (journalctl -u tidewell-agent.service)";
  }

  [[nodiscard]] std::optional<std::filesystem::path> find_helper() const override { return find_tidewell_cli(paths_); }

  // The helper belongs in the application's own bin folder, which is off the search path.
  [[nodiscard]] std::string uninstall_no_helper_notice() const override {
    std::optional<std::filesystem::path> expected;
    if (const auto exe = current_executable(paths_); exe && exe->has_parent_path()) {
      expected = exe->parent_path() / "bin" / std::string(endpoints::kHelperName);
    }
    return linux_layer::no_helper_notice(expected, search_path());
  }
  [[nodiscard]] std::string uninstall_failed_notice(const std::filesystem::path& helper) const override {
    return linux_layer::uninstall_failed_notice(helper, search_path());
  }

  // On a panel a click on the icon of a window hidden behind others brings it forward; only
  // the window in use is put away (the window the person clicked the panel from).
  [[nodiscard]] shell::TrayClickHides tray_click_hides() const override { return shell::TrayClickHides::ActiveWindow; }

 private:
  // A helper that others than root could change is not run; the person is told why.
  linux_layer::ElevatedOutcome elevate(const std::filesystem::path& helper, const std::vector<std::string>& args) {
    if (const auto reason = linux_layer::elevation_refusal(helper)) {
      log::warn(linux_layer::kLogTarget, "Not running the helper as administrator: " + *reason);
      notify(linux_layer::untrusted_helper_notice(helper, *reason));
      return linux_layer::ElevatedOutcome::Refused;
    }
    return linux_layer::run_helper_with_pkexec(helper, args);
  }

  static std::string search_path() {
    const char* path = std::getenv("PATH");
    return path != nullptr ? path : "";
  }

  SystemPaths paths_;
  // Shared by all dialogs of this layer; once the application has shut down, it answers every
  // further question with nothing.
  linux_layer::DialogPresenter dialogs_;
};

}  // namespace

std::shared_ptr<PlatformLayer> make_linux_layer(SystemPaths paths) {
  return std::make_shared<LinuxLayer>(std::move(paths));
}

}  // namespace tidewell_desktop::platform
