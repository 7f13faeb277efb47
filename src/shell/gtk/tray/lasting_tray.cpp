#include "shell/gtk/tray/lasting_tray.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "core/log.hpp"
#include "shell/gtk/tray/tray_state.hpp"

namespace tidewell_desktop::shell::gtk {

Result<std::unique_ptr<LastingTray>> LastingTray::create(TrayConfig config,
                                                         std::function<std::shared_ptr<Application>()> app) {
  std::unique_ptr<LastingTray> lasting(new LastingTray(config, app));
  auto tray = create_gtk_tray(std::move(config), std::move(app));
  if (!tray) return tray.error();
  lasting->tray_ = std::move(tray).value();
  lasting->watch();
  return lasting;
}

LastingTray::LastingTray(TrayConfig config, std::function<std::shared_ptr<Application>()> app)
    : config_(std::move(config)), app_(std::move(app)) {}

LastingTray::~LastingTray() {
  if (retry_source_ != 0) g_source_remove(retry_source_);
  if (closed_handler_ != 0) g_signal_handler_disconnect(watched_, closed_handler_);
  if (watched_ != nullptr) g_object_unref(watched_);
}

void LastingTray::watch() {
  if (closed_handler_ != 0) g_signal_handler_disconnect(watched_, closed_handler_);
  if (watched_ != nullptr) g_object_unref(watched_);
  GDBusConnection* connection = tray_->connection();
  watched_ = g_object_ref(connection);
  closed_handler_ = g_signal_connect_swapped(
      connection, "closed", G_CALLBACK(+[](LastingTray* self, gboolean, GError*) {
        try {
          self->on_closed();
        } catch (const std::exception& e) {
          log::error(kTrayLogTarget, std::string("Cannot bring the tray icon back: ") + e.what());
        }
      }),
      this);
}

void LastingTray::on_closed() {
  if (retry_source_ != 0 || !tray_) return;
  log::warn(kTrayLogTarget, "The tray icon's bus connection closed; making it again on a new one");
  // Its objects died with the connection; whatever is left of it goes now.
  tray_.reset();
  schedule();
}

void LastingTray::schedule() {
  retry_source_ = g_timeout_add(
      static_cast<guint>(delay_.count()),
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<LastingTray*>(data);
        self->retry_source_ = 0;
        try {
          self->retry();
        } catch (const std::exception& e) {
          log::error(kTrayLogTarget, std::string("Cannot bring the tray icon back: ") + e.what());
        }
        return G_SOURCE_REMOVE;
      },
      this);
}

void LastingTray::retry() {
  auto tray = create_gtk_tray(config_, app_);
  if (tray) {
    tray_ = std::move(tray).value();
    delay_ = kTrayReconnectFirstDelay;
    watch();
    log::info(kTrayLogTarget, "The tray icon is back on the session bus");
    return;
  }
  delay_ = std::min(delay_ * 2, kTrayReconnectMaxDelay);
  log::warn(kTrayLogTarget, "The tray icon could not be made again (" + tray.error().message + "); next try in " +
                                std::to_string(delay_.count()) + " ms");
  schedule();
}

}  // namespace tidewell_desktop::shell::gtk
