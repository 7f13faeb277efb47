// The one session-bus connection every tray icon of the process lives on.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>

#include "core/result.hpp"
#include "gtk_common/glib_handle.hpp"

namespace tidewell_desktop::shell::gtk {

// A session-bus connection of its own rather than GIO's process-wide one: its exit-on-close is
// off (losing the bus costs the trays, not the application) and closing it affects nobody else.
[[nodiscard]] Result<glib::Object<GDBusConnection>> connect_private_session_bus();

// Trays share it so that their number costs objects on the bus, not descriptors. It stays
// open while a tray holds it; closing it with the last tray drops the unique name, which is
// how watchers that took path registrations learn the items are gone. UI thread only.
class TrayBus {
 public:
  // The connection in use, or a new one when there is none or the bus closed it.
  [[nodiscard]] static Result<std::shared_ptr<TrayBus>> acquire();

  ~TrayBus();
  TrayBus(const TrayBus&) = delete;
  TrayBus& operator=(const TrayBus&) = delete;
  TrayBus(TrayBus&&) = delete;
  TrayBus& operator=(TrayBus&&) = delete;

  [[nodiscard]] GDBusConnection* connection() const { return connection_.get(); }
  // The connection's unique name (":1.42"): the sender of every item's signals.
  [[nodiscard]] std::string unique_name() const;
  // A number never handed out before in this process, for a tray's own object paths.
  [[nodiscard]] static unsigned next_serial();

 private:
  explicit TrayBus(glib::Object<GDBusConnection> connection) : connection_(std::move(connection)) {}
  glib::Object<GDBusConnection> connection_;
};

}  // namespace tidewell_desktop::shell::gtk
