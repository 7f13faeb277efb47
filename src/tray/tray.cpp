/*
 * Reports tray creation as an error, yet still turns closing a window into hiding it and can bring
 * the main window back.
 */
#include "tray/tray.hpp"

namespace tidewell_desktop::tray {

Result<void> create_tray(const std::shared_ptr<shell::Application>&) {
  return make_error("tray icons are not supported yet");
}

void show_main_window(shell::Application& app) {
  auto window = app.get_window(kMainWindowLabel);
  if (!window) return;
  (void)window->show();
  (void)window->set_focus();
  (void)window->unminimize();
}

void setup_window_event_handlers(const std::shared_ptr<shell::Window>& window) {
  // The window is given this handler, so a strong pointer could keep it alive through itself.
  std::weak_ptr<shell::Window> weak = window;
  window->set_close_handler([weak] {
    if (auto w = weak.lock()) (void)w->hide();
    return shell::CloseAction::Prevent;
  });
}

}  // namespace tidewell_desktop::tray
