/*
 * Keeps one tray icon alive across bus connections. A reused or newly made connection comes to
 * on_connected, which builds the icon and watches the connection; a failure there, or a later
 * close, arms a timer that leads back to connect. pending_, tray_ and retry_source_ tell which
 * stage the object is in: waiting for a connection, holding an icon or pausing before a try.
 * config_ holds the latest settings and is what the next icon is built from.
 */
#include "shell/gtk/tray/lasting_tray.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "core/callback_guard.hpp"
#include "core/log.hpp"
#include "shell/gtk/tray/tray_state.hpp"

namespace tidewell_desktop::shell::gtk {
namespace {

std::string ms(std::chrono::milliseconds duration) { return std::to_string(duration.count()) + " ms"; }

}  // namespace

Result<std::unique_ptr<LastingTray>> LastingTray::create(TrayConfig config,
                                                         std::function<std::shared_ptr<Application>()> app,
                                                         LastingTrayTimings timings) {
  if (auto checked = check_tray_config(config); !checked) return checked.error();
  std::unique_ptr<LastingTray> lasting(new LastingTray(std::move(config), std::move(app), timings));
  // With a connection already open, the icon is made before create returns. If that fails,
  // on_connected schedules a retry and the caller still gets the object.
  if (auto bus = TrayBus::current_open()) {
    lasting->on_connected(std::move(bus));
  } else {
    lasting->connect();
  }
  return lasting;
}

LastingTray::LastingTray(TrayConfig config, std::function<std::shared_ptr<Application>()> app,
                         LastingTrayTimings timings)
    : config_(std::move(config)), app_(std::move(app)), timings_(timings), next_delay_(timings.first_delay) {
  // Host news reach the handler through here once per change, whichever icon, or the lack of a
  // connection, they come from.
  if (config_.on_host_change) {
    // Every icon is made from a copy of config_, this function included, so the last state sits
    // behind a shared pointer for all copies to compare with. It starts empty, so the first news
    // passes: Absent, Absent, Present arrives as Absent, Present.
    config_.on_host_change = [told = std::move(config_.on_host_change),
                              last = std::make_shared<std::optional<TrayHostState>>()](Application& handle,
                                                                                       TrayHostState state) {
      if (*last == state) return;
      *last = state;
      told(handle, state);
    };
  }
}

LastingTray::~LastingTray() {
  // The timer, the connection callback and the "closed" handler each hold a plain pointer to this
  // object, so all three are dropped here.
  if (retry_source_ != 0) g_source_remove(retry_source_);
  pending_.reset();
  unwatch();
}

void LastingTray::set_tooltip(std::optional<std::string> tooltip) {
  config_.tooltip = std::move(tooltip);
  if (tray_) tray_->set_tooltip(config_.tooltip);
}

void LastingTray::set_title(std::optional<std::string> title) {
  config_.title = std::move(title);
  if (tray_) tray_->set_title(config_.title);
}

Result<void> LastingTray::set_icon(Image icon) {
  // Checked before config_ changes: an unusable image stored there would make every later try in
  // on_connected fail too.
  if (auto pixmap = to_argb_pixmap(icon); !pixmap) return pixmap.error();
  // As GtkTray::set_icon: the other sizes and the theme icon showed the old picture.
  config_.icon = std::move(icon);
  config_.icon_sizes.clear();
  config_.icon_name.clear();
  if (tray_) return tray_->set_icon(config_.icon);
  return {};
}

void LastingTray::connect() {
  pending_ = TrayBus::connect(timings_.connect_timeout,
                              [this](Result<std::shared_ptr<TrayBus>> bus) { on_connected(std::move(bus)); });
}

void LastingTray::on_connected(Result<std::shared_ptr<TrayBus>> bus) {
  pending_.reset();
  if (!bus) return failed(bus.error().message);
  auto tray = create_gtk_tray_on(std::move(bus).value(), config_, app_);
  if (!tray) return failed(tray.error().message);
  tray_ = std::move(tray).value();
  connected_at_ = std::chrono::steady_clock::now();
  watch();
  if (was_up_ || failures_in_a_row_ > 0) log::info(kTrayLogTarget, "The tray icon is on the session bus again");
  was_up_ = true;
  failures_in_a_row_ = 0;
  // next_delay_ stays as it is, since only on_closed can start the pauses over. With the default
  // timings, one failure, a success and a close after 2 s give pauses of 500 ms and then 1000 ms.
  quiet_failures_ = false;
}

void LastingTray::failed(const std::string& why) {
  tell_no_host();
  failures_in_a_row_ += 1;
  const auto delay = next_delay_;
  // A few lines per outage, however long it lasts: one per try until the pauses stop growing.
  const std::string line = "The tray icon cannot get onto the session bus (" + why + "); next try in " + ms(delay);
  // With the default timings, an outage that starts at 500 ms logs one error, then warnings for
  // the pauses of 1, 2, 4, 8 and 16 s, then the closing line at 30 s.
  if (failures_in_a_row_ == 1) {
    log::error(kTrayLogTarget, line);
  } else if (delay < timings_.max_delay) {
    log::warn(kTrayLogTarget, line);
  } else if (!quiet_failures_) {
    quiet_failures_ = true;
    log::warn(kTrayLogTarget, line + "; the next tries, every " + ms(delay) + ", go unlogged");
  }
  try_again_later();
}

void LastingTray::watch() {
  unwatch();
  GDBusConnection* connection = tray_->connection();
  // A reference of its own keeps the connection valid for unwatch to disconnect from, even if the
  // tray has let go of it.
  watched_ = g_object_ref(connection);
  closed_handler_ =
      g_signal_connect_swapped(connection, "closed", G_CALLBACK(+[](LastingTray* self, gboolean, GError*) {
                                 guarded("Bringing the tray icon back", [&] { self->on_closed(); });
                               }),
                               this);
}

void LastingTray::unwatch() {
  if (closed_handler_ != 0) g_signal_handler_disconnect(watched_, closed_handler_);
  closed_handler_ = 0;
  if (watched_ != nullptr) g_object_unref(watched_);
  watched_ = nullptr;
}

void LastingTray::on_closed() {
  if (retry_source_ != 0 || pending_ || !tray_) return;
  const auto lasted =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - connected_at_);
  if (lasted >= timings_.settled_after) next_delay_ = timings_.first_delay;
  log::warn(kTrayLogTarget, "The tray icon's bus connection closed after " + ms(lasted) +
                                "; making it again on a new one in " + ms(next_delay_));
  // Its objects died with the connection; whatever is left of it goes now. (Its watch of the
  // host has told that no host shows it.)
  unwatch();
  tray_.reset();
  try_again_later();
}

void LastingTray::try_again_later() {
  retry_source_ = g_timeout_add(
      static_cast<guint>(next_delay_.count()),
      +[](gpointer data) -> gboolean {
        return guarded(G_SOURCE_REMOVE, "Bringing the tray icon back", [&]() -> gboolean {
          auto* self = static_cast<LastingTray*>(data);
          // Cleared first, because this source ends on return: the destructor must not remove a
          // stale id, and on_closed ignores a close while the id is set.
          self->retry_source_ = 0;
          self->connect();
          return G_SOURCE_REMOVE;
        });
      },
      this);
  next_delay_ = std::min(next_delay_ * 2, timings_.max_delay);
}

// Without a connection no host shows the icon: closing the window must not put it where
// nothing brings it back.
void LastingTray::tell_no_host() {
  if (!config_.on_host_change) return;
  auto app = app_ ? app_() : nullptr;
  // Leaving here does not touch the remembered state, so the next failure tries to tell the
  // handler again.
  if (!app) return;
  // An exception must not escape, or failed would never reach try_again_later.
  try {
    config_.on_host_change(*app, TrayHostState::Absent);
  } catch (const std::exception& e) {
    log::error(kTrayLogTarget, std::string("Tray host handler failed: ") + e.what());
  } catch (...) {
    log::error(kTrayLogTarget, "Tray host handler failed");
  }
}

}  // namespace tidewell_desktop::shell::gtk
