// The tray icon with its menu and handlers, and show_main_window.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "shell/application.hpp"
#include "shell/tray.hpp"
#include "window_policy/uninstall_flow.hpp"

namespace tidewell_desktop::window_policy {

// Hosts keep per-item settings by this id, so it names the application: its identifier
// (app/manifest.hpp checks that they agree).
inline constexpr const char* kTrayId = "com.tidewell.desktop";
inline constexpr const char* kTrayTooltip = "Tidewell Agent";
// What the tray and the main window's rules log goes under this target.
inline constexpr std::string_view kLogTarget = "tidewell_desktop::tray";

// How the tray looks to hosts beyond the manifest's window icon, and who hears of its host.
struct TrayOptions {
  // The theme icon's name, and a folder holding the theme when the icon is not installed.
  std::string icon_name;
  std::string icon_theme_path;
  // The window icon at other sizes, for hosts that draw pixmaps.
  std::vector<shell::Image> icon_sizes;
  // Told the host state and its changes (the main window's rules: MainWindowRules::host_changed).
  std::function<void(shell::TrayHostState)> on_host_change;
};
// Builds the tray icon with its four entries and registers it with the shell; "Uninstall"
// starts `uninstall` (not null; the title-bar menu shares it), a primary click puts away the
// window `click_hides` names (the platform's rule). Returns the shell's handle on the icon,
// through which the application changes what it shows. UI thread.
Result<std::shared_ptr<shell::Tray>> create_tray(const std::shared_ptr<shell::Application>& app,
                                                 std::shared_ptr<UninstallFlow> uninstall,
                                                 shell::TrayClickHides click_hides, TrayOptions options);

// Show, focus and de-miniaturise the main window; every result is ignored.
void show_main_window(shell::Application& app);

// The menu, in order: show, hide, uninstall, quit.
[[nodiscard]] std::vector<shell::MenuEntry> menu_entries();

// The menu-event handler. "uninstall" starts `uninstall` (dropped while one runs), which
// exits with 0 when it reports success. UI thread.
void handle_menu_event(const std::shared_ptr<shell::Application>& app, std::string_view entry_id,
                       UninstallFlow& uninstall);

// The tray's "Quit": the application ends with 0. Any thread.
void quit_application(shell::Application& app);

// The icon-event handler: a released primary click hides the main window when it is the one
// `click_hides` names, and otherwise shows it with show_main_window. UI thread.
void handle_icon_event(shell::Application& app, const shell::TrayIconEvent& event, shell::TrayClickHides click_hides);

}  // namespace tidewell_desktop::window_policy
