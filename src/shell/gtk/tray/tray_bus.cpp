/*
 * Opens the private session-bus connection and shares it between trays through a weak cache, so
 * the trays' own references decide how long it lives.
 */
#include "shell/gtk/tray/tray_bus.hpp"

#include <atomic>
#include <utility>

namespace tidewell_desktop::shell::gtk {
namespace {

// Only the UI thread creates and drops trays, so this needs no lock.
std::weak_ptr<TrayBus>& current() {
  // Weak, so the cache itself never keeps the connection open.
  static std::weak_ptr<TrayBus> bus;
  return bus;
}

}  // namespace

Result<glib::Object<GDBusConnection>> connect_private_session_bus() {
  glib::Error error;
  glib::String address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!address) return make_error("no session bus: " + glib::error_text(error));
  // The message-bus flag makes GDBus say Hello to the bus, which assigns the unique name.
  auto connection = glib::Object<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out()));
  if (!connection) return make_error("cannot connect to the session bus: " + glib::error_text(error));
  g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
  return connection;
}

Result<std::shared_ptr<TrayBus>> TrayBus::acquire() {
  // If the bus closed the connection, trays still holding it keep the dead one, while new trays
  // share its replacement.
  if (auto bus = current().lock(); bus && g_dbus_connection_is_closed(bus->connection()) == FALSE) return bus;
  auto connection = connect_private_session_bus();
  if (!connection) return connection.error();
  std::shared_ptr<TrayBus> bus(new TrayBus(std::move(connection).value()));
  current() = bus;
  return bus;
}

// Starts an asynchronous close and does not wait for the outcome.
TrayBus::~TrayBus() { g_dbus_connection_close(connection_.get(), nullptr, nullptr, nullptr); }

std::string TrayBus::unique_name() const {
  const gchar* name = g_dbus_connection_get_unique_name(connection_.get());
  // A std::string must not be built from null.
  return name != nullptr ? name : "";
}

unsigned TrayBus::next_serial() {
  static std::atomic<unsigned> serial{0};
  // Increments first, so the first tray gets 1.
  return ++serial;
}

}  // namespace tidewell_desktop::shell::gtk
