#include "shell/gtk/tray/tray_bus.hpp"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace tidewell_desktop::shell::gtk {
namespace {

// Only the UI thread creates and drops trays, so this needs no lock.
std::weak_ptr<TrayBus>& current() {
  static std::weak_ptr<TrayBus> bus;
  return bus;
}

// A connection being made by connect_ahead's worker.
struct Ahead {
  std::mutex mutex;
  std::condition_variable done_changed;
  bool done = false;
  std::optional<Result<glib::Object<GDBusConnection>>> result;
};

// UI thread only, like current().
std::shared_ptr<Ahead>& ahead() {
  static std::shared_ptr<Ahead> state;
  return state;
}
bool g_ahead_started = false;

Result<glib::Object<GDBusConnection>> take_ahead_or_connect() {
  const auto state = std::exchange(ahead(), nullptr);
  if (!state) return connect_private_session_bus();
  std::unique_lock lock(state->mutex);
  state->done_changed.wait(lock, [&] { return state->done; });
  auto result = std::move(*state->result);
  // Failed or closed meanwhile (the bus was not there yet, or went away): a connection made now.
  if (!result || g_dbus_connection_is_closed(result.value().get()) != FALSE) return connect_private_session_bus();
  return result;
}

}  // namespace

Result<glib::Object<GDBusConnection>> connect_private_session_bus() {
  glib::Error error;
  glib::String address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!address) return make_error("no session bus: " + glib::error_text(error));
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
  if (auto bus = current().lock(); bus && g_dbus_connection_is_closed(bus->connection()) == FALSE) return bus;
  auto connection = take_ahead_or_connect();
  if (!connection) return connection.error();
  std::shared_ptr<TrayBus> bus(new TrayBus(std::move(connection).value()));
  current() = bus;
  return bus;
}

void TrayBus::connect_ahead() {
  if (std::exchange(g_ahead_started, true)) return;
  auto state = std::make_shared<Ahead>();
  try {
    // Detached: a process that ends first must not wait for the bus.
    std::thread([state] {
      Result<glib::Object<GDBusConnection>> result = make_error("cannot connect to the session bus");
      try {
        result = connect_private_session_bus();
      } catch (const std::exception& e) {
        result = make_error(std::string("cannot connect to the session bus: ") + e.what());
      } catch (...) {  // nothing may leave the thread
      }
      {
        const std::lock_guard lock(state->mutex);
        state->result.emplace(std::move(result));
        state->done = true;
      }
      state->done_changed.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return;  // no thread: the first tray connects by itself
  }
  ahead() = std::move(state);
}

TrayBus::~TrayBus() { g_dbus_connection_close(connection_.get(), nullptr, nullptr, nullptr); }

std::string TrayBus::unique_name() const {
  const gchar* name = g_dbus_connection_get_unique_name(connection_.get());
  return name != nullptr ? name : "";
}

unsigned TrayBus::next_serial() {
  static std::atomic<unsigned> serial{0};
  return ++serial;
}

}  // namespace tidewell_desktop::shell::gtk
