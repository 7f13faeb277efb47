// What differs between the desktop platforms the app runs on: the background service, the
// questions and notices, administrator runs, the shared folder and the settings places. One
// layer is built into tidewell-desktop (TIDEWELL_PLATFORM_LAYER); the start-up driver, the
// machine uninstall and the setup hook reach the platform only through it.
//
// Every call except settings_locations, service_log_place, the notice texts and
// tray_click_hides may block for as long as a person takes to answer or a child process
// runs: none of them is made on the UI thread. Every method is pure: a layer that leaves one
// out does not compile, and none falls back on another platform's way.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/settings_locations.hpp"
#include "shell/tray.hpp"

namespace tidewell_desktop::platform {

class PlatformLayer {
 public:
  PlatformLayer() = default;
  PlatformLayer(const PlatformLayer&) = delete;
  PlatformLayer& operator=(const PlatformLayer&) = delete;
  PlatformLayer(PlatformLayer&&) = delete;
  PlatformLayer& operator=(PlatformLayer&&) = delete;
  virtual ~PlatformLayer() = default;

  // True when the background service is installed and enabled; every failure is false.
  [[nodiscard]] virtual bool service_installed() = 0;

  // The install consent question: true when the person chose "Install".
  [[nodiscard]] virtual bool ask_install_consent(std::string_view question) = 0;
  // The uninstall confirmation: true when the person chose "Uninstall".
  [[nodiscard]] virtual bool confirm_uninstall(std::string_view question) = 0;
  // A notice with one "OK" button; returns once it is dismissed or cannot be shown.
  virtual void notify(std::string_view text) = 0;

  // Runs the helper's service install as administrator, then asks service_installed.
  [[nodiscard]] virtual bool install_service(const std::filesystem::path& helper) = 0;
  // Runs the helper's "uninstall --yes" as administrator; true when it succeeded.
  [[nodiscard]] virtual bool run_helper_uninstall(const std::filesystem::path& helper) = 0;

  // At every launch: makes the shared folder usable and visible; failures are logged.
  virtual void provision_shared_folder() = 0;
  // During the uninstall: takes the folder's file-manager presence away; failures are logged.
  virtual void revert_shared_folder_presence() = 0;

  // Where the settings file is looked for. Does not block.
  [[nodiscard]] virtual SettingsLocations settings_locations() const = 0;
  // The command-line helper, searched where this platform keeps it. May run `which`; blocks.
  [[nodiscard]] virtual std::optional<std::filesystem::path> find_helper() const = 0;

  // Where a person reads why the installed service does not answer, in this platform's words.
  // Does not block.
  [[nodiscard]] virtual std::string service_log_place() const = 0;

  // The machine uninstall's notices, each naming the command that finishes the uninstall from
  // a terminal on this platform: when no helper was found, and when `helper`'s administrator
  // run failed. May look at files on the search path.
  [[nodiscard]] virtual std::string uninstall_no_helper_notice() const = 0;
  [[nodiscard]] virtual std::string uninstall_failed_notice(const std::filesystem::path& helper) const = 0;

  // What a primary click on the tray icon puts away, as this platform's own applications do.
  // Does not block.
  [[nodiscard]] virtual shell::TrayClickHides tray_click_hides() const = 0;
};

// The layer this executable was built with (defined once per executable).
[[nodiscard]] std::shared_ptr<PlatformLayer> make_native_layer();

}  // namespace tidewell_desktop::platform
