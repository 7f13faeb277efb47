// What keeps the main window reachable and the application closable whatever shows the tray:
// while no status notifier host shows the icon (stock GNOME, tiling compositors, no session bus
// at all), closing minimises the window where the window manager can and quits where it
// cannot, a background launch starts minimised rather than withdrawn, and the title bar offers
// the tray's Uninstall and Quit. UI thread throughout.
#pragma once

#include <memory>
#include <optional>

#include "core/acceptance_recorder.hpp"
#include "shell/application.hpp"
#include "shell/tray.hpp"
#include "window_policy/window_policy.hpp"

namespace tidewell_desktop::window_policy {

// Recorded when no host shows the icon, and when one does again.
inline constexpr const char* kHostAbsentEvent = "tray-host-absent";
inline constexpr const char* kHostBackEvent = "tray-host-back";
// Recorded when a background launch without a host shows its window minimised.
inline constexpr const char* kStartedMinimizedEvent = "window-started-minimized";
// Recorded when closing quits because the window manager would not minimise.
inline constexpr const char* kCloseQuitsEvent = "close-quits-unminimizable";

// The title-bar menu's entries while no host shows the tray: the tray menu's that make sense
// there, with the same ids and labels.
[[nodiscard]] std::vector<shell::MenuEntry> title_bar_menu_entries();

class MainWindowRules : public std::enable_shared_from_this<MainWindowRules> {
 public:
  enum class Start { Shown, Background };

  // With the tray's own flow, so that the tray and the title bar never run two uninstalls.
  [[nodiscard]] static std::shared_ptr<MainWindowRules> create(const std::shared_ptr<shell::Application>& app,
                                                               AcceptanceRecorder recorder,
                                                               std::shared_ptr<UninstallFlow> uninstall, Start start);

  // The close rule and the quit key on the main window; hides on close until the tray's host
  // is known. Nothing without a main window.
  void attach();
  // The tray's host came or went.
  void host_changed(shell::TrayHostState state);
  // No tray could be made (no session bus, say): no host for the rest of the run.
  void tray_unavailable();

  MainWindowRules(const MainWindowRules&) = delete;
  MainWindowRules& operator=(const MainWindowRules&) = delete;
  ~MainWindowRules() = default;

 private:
  MainWindowRules(std::weak_ptr<shell::Application> app, AcceptanceRecorder recorder,
                  std::shared_ptr<UninstallFlow> uninstall, Start start);
  void on_close();
  void apply(shell::TrayHostState state);

  std::weak_ptr<shell::Application> app_;
  AcceptanceRecorder recorder_;
  std::shared_ptr<UninstallFlow> uninstall_;
  bool background_start_pending_;
  std::optional<shell::TrayHostState> host_;
};

}  // namespace tidewell_desktop::window_policy
