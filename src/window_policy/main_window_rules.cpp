#include "window_policy/main_window_rules.hpp"

#include <utility>

#include "core/log.hpp"

namespace tidewell_desktop::window_policy {

std::vector<shell::MenuEntry> title_bar_menu_entries() {
  std::vector<shell::MenuEntry> entries;
  for (auto& entry : menu_entries()) {
    if (entry.id == "uninstall" || entry.id == "quit") entries.push_back(std::move(entry));
  }
  return entries;
}

std::shared_ptr<MainWindowRules> MainWindowRules::create(const std::shared_ptr<shell::Application>& app,
                                                         AcceptanceRecorder recorder,
                                                         std::shared_ptr<UninstallFlow> uninstall, Start start) {
  return std::shared_ptr<MainWindowRules>(new MainWindowRules(app, std::move(recorder), std::move(uninstall), start));
}

MainWindowRules::MainWindowRules(std::weak_ptr<shell::Application> app, AcceptanceRecorder recorder,
                                 std::shared_ptr<UninstallFlow> uninstall, Start start)
    : app_(std::move(app)),
      recorder_(std::move(recorder)),
      uninstall_(std::move(uninstall)),
      background_start_pending_(start == Start::Background) {}

void MainWindowRules::attach() {
  auto app = app_.lock();
  if (!app) return;
  auto window = app->get_window(shell::kMainWindowLabel);
  if (!window) return;
  // The window keeps the rules (they hold the application only weakly, so this is no cycle):
  // without a tray nothing else would.
  window->set_close_handler([rules = shared_from_this()] {
    rules->on_close();
    return shell::CloseAction::Prevent;
  });
  window->set_quit_handler([weak_app = app_] {
    if (auto owner = weak_app.lock()) quit_application(*owner);
  });
}

void MainWindowRules::on_close() {
  auto app = app_.lock();
  if (!app) return;
  auto window = app->get_window(shell::kMainWindowLabel);
  if (!window) return;
  // Until the host is known the tray is taken to be shown, as it is on most desktops.
  if (host_ != shell::TrayHostState::Absent) {
    (void)window->hide();
    return;
  }
  // Without a host the task list is the only way back, and a window manager without a
  // minimised state leaves the window where it is: then closing can only mean quitting.
  window->minimize_and_confirm([weak_app = app_, recorder = recorder_](bool minimized) {
    if (minimized) return;
    auto owner = weak_app.lock();
    if (!owner) return;
    log::info(kLogTarget, "The window manager does not minimise windows and no tray shows the icon: closing quits");
    recorder.record(kCloseQuitsEvent);
    quit_application(*owner);
  });
}

void MainWindowRules::host_changed(shell::TrayHostState state) {
  if (host_ == state) return;
  const auto before = host_;
  host_ = state;
  if (state == shell::TrayHostState::Absent) {
    log::info(kLogTarget,
              "No status notifier host shows the tray icon: closing the window minimises it until one appears");
    recorder_.record(kHostAbsentEvent);
  } else if (before == shell::TrayHostState::Absent) {
    log::info(kLogTarget, "A status notifier host shows the tray icon again: closing the window hides it");
    recorder_.record(kHostBackEvent);
  }
  apply(state);
}

void MainWindowRules::tray_unavailable() { host_changed(shell::TrayHostState::Absent); }

void MainWindowRules::apply(shell::TrayHostState state) {
  auto app = app_.lock();
  if (!app) return;
  auto window = app->get_window(shell::kMainWindowLabel);
  if (!window) return;
  if (state == shell::TrayHostState::Absent) {
    std::weak_ptr<shell::Application> weak_app = app_;
    window->set_title_bar_menu(title_bar_menu_entries(), [weak_app, uninstall = uninstall_](const std::string& id) {
      if (auto owner = weak_app.lock()) handle_menu_event(owner, id, *uninstall);
    });
  } else {
    window->set_title_bar_menu({}, nullptr);
  }
  // A background launch waits hidden for the tray's answer, and a window put away into a tray
  // stays away only while the tray is there: without one they go to the task list.
  const bool background_start = std::exchange(background_start_pending_, false);
  if (state != shell::TrayHostState::Absent) return;
  const auto visible = window->is_visible();
  if (visible.ok() && visible.value()) return;
  (void)window->show_minimized();
  if (background_start) recorder_.record(kStartedMinimizedEvent);
}

}  // namespace tidewell_desktop::window_policy
