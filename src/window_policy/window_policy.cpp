#include "window_policy/window_policy.hpp"

#include <string>
#include <utility>

namespace tidewell_desktop::window_policy {
namespace {

void hide_main_window(shell::Application& app) {
  if (auto window = app.get_window(shell::kMainWindowLabel)) (void)window->hide();
}

}  // namespace

// The first field of each entry is the id that handle_menu_event compares against. Change both
// together: an id without a branch there gives a menu item that does nothing.
std::vector<shell::MenuEntry> menu_entries() {
  return {
      {"show", "Show Window", true},
      {"hide", "Hide Window", true},
      {"uninstall", "Uninstall Tidewell\u2026", true},
      {"quit", "Quit", true},
  };
}

Result<std::shared_ptr<shell::Tray>> create_tray(const std::shared_ptr<shell::Application>& app,
                                                 std::shared_ptr<UninstallFlow> uninstall,
                                                 shell::TrayClickHides click_hides, TrayOptions options) {
  shell::TrayConfig config;
  config.id = kTrayId;
  config.tooltip = kTrayTooltip;
  config.icon = app->manifest().default_window_icon;  // the window icon the manifest names
  config.icon_sizes = std::move(options.icon_sizes);
  config.icon_name = std::move(options.icon_name);
  config.icon_theme_path = std::move(options.icon_theme_path);
  config.icon_as_template = false;
  config.title.reset();
  config.menu = menu_entries();
  config.menu_on_left_click = false;
  // The shell owns the config for the rest of the run and the application owns the shell:
  // a strong reference here would keep the application alive forever.
  std::weak_ptr<shell::Application> weak_app = app;
  config.on_menu_event = [weak_app, uninstall = std::move(uninstall)](shell::Application&,
                                                                      const std::string& entry_id) {
    if (auto owner = weak_app.lock()) handle_menu_event(owner, entry_id, *uninstall);
  };
  config.on_icon_event = [click_hides](shell::Application& shell_app, const shell::TrayIconEvent& event) {
    handle_icon_event(shell_app, event, click_hides);
  };
  if (options.on_host_change) {
    config.on_host_change = [told = std::move(options.on_host_change)](shell::Application&,
                                                                       shell::TrayHostState state) { told(state); };
  }
  return app->add_tray(std::move(config));
}

void show_main_window(shell::Application& app) {
  auto window = app.get_window(shell::kMainWindowLabel);
  if (!window) return;
  (void)window->show();
  (void)window->set_focus();
  (void)window->unminimize();
}

void handle_menu_event(const std::shared_ptr<shell::Application>& app, std::string_view entry_id,
                       UninstallFlow& uninstall) {
  if (entry_id == "show") {
    show_main_window(*app);
  } else if (entry_id == "hide") {
    hide_main_window(*app);
  } else if (entry_id == "uninstall") {
    (void)uninstall.start(app);
  } else if (entry_id == "quit") {
    quit_application(*app);
  }
}

void quit_application(shell::Application& app) { app.exit(0); }

void handle_icon_event(shell::Application& app, const shell::TrayIconEvent& event, shell::TrayClickHides click_hides) {
  const bool primary_release = event.kind == shell::TrayIconEvent::Kind::Click &&
                               event.button == shell::MouseButton::Left && event.button_state == shell::ButtonState::Up;
  if (!primary_release) return;
  auto window = app.get_window(shell::kMainWindowLabel);
  if (!window) return;
  const auto hides = click_hides == shell::TrayClickHides::ActiveWindow ? window->is_active() : window->is_visible();
  if (hides.ok() && hides.value()) {
    (void)window->hide();
    return;
  }
  show_main_window(app);
}

}  // namespace tidewell_desktop::window_policy
