/*
 * Gives the trays a shared session-bus connection, remembered through a weak pointer so that the
 * trays alone decide how long it lives. There are two ways to get one: acquire() reuses the open
 * connection or connects on the calling thread, while connect() sends the blocking work to a GLib
 * worker and reports back through a GTask callback. Both wrap the new connection with adopt(). An
 * asynchronous try keeps its state in an Attempt, which the caller's handle, the time limit and
 * the task's callback all use.
 */
#include "shell/gtk/tray/tray_bus.hpp"

#include <atomic>
#include <exception>
#include <string>
#include <utility>

#include "core/callback_guard.hpp"
#include "core/log.hpp"
#include "shell/gtk/tray/tray_state.hpp"

namespace tidewell_desktop::shell::gtk {

struct PendingBusConnection::Attempt {
  glib::Object<GCancellable> cancellable = glib::Object<GCancellable>::adopt(g_cancellable_new());
  TrayBus::Connected done;
  std::chrono::milliseconds timeout{};
  // Zero means no source is pending. Whoever removes the source or runs it resets this, so a spent
  // id never reaches g_source_remove.
  guint timer = 0;
  bool timed_out = false;
  bool abandoned = false;
};

namespace {

// Only the UI thread creates and drops trays, so this needs no lock.
std::weak_ptr<TrayBus>& current() {
  static std::weak_ptr<TrayBus> bus;
  return bus;
}

// Counts the living AsyncOnly objects; above zero, acquire() returns an error rather than
// connecting.
int& async_only_holders() {
  static int holders = 0;
  return holders;
}

using Attempt = PendingBusConnection::Attempt;

// On a GLib worker: the address lookup may start dbus-launch, the socket may be a hostile
// one that accepts and then keeps silent.
void connect_in_thread(GTask* task, gpointer /*source*/, gpointer /*data*/, GCancellable* cancellable) {
  guarded("Connecting to the session bus", [&] {
    auto connection = connect_private_session_bus(cancellable);
    if (!connection) {
      g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_FAILED, "%s", connection.error().message.c_str());
      return;
    }
    // The task takes over the reference and unrefs it itself if the result is never collected.
    g_task_return_pointer(task, connection.value().release(), g_object_unref);
  });
}

// Takes over the caller's reference. The close is asynchronous and its outcome is ignored; GIO
// keeps the connection alive until it has finished.
void close_quietly(GDBusConnection* connection) {
  g_dbus_connection_close(connection, nullptr, nullptr, nullptr);
  g_object_unref(connection);
}

}  // namespace

Result<glib::Object<GDBusConnection>> connect_private_session_bus(GCancellable* cancellable) {
  glib::Error error;
  glib::String address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancellable, error.out()));
  if (!address) return make_error("no session bus: " + glib::error_text(error));
  auto connection = glib::Object<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable, error.out()));
  if (!connection) return make_error("cannot connect to the session bus: " + glib::error_text(error));
  g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
  return connection;
}

std::shared_ptr<TrayBus> TrayBus::current_open() {
  auto bus = current().lock();
  // A closed connection counts as none even while older trays still hold it, so the next tray gets
  // a new one.
  if (bus && g_dbus_connection_is_closed(bus->connection()) == FALSE) return bus;
  return nullptr;
}

std::shared_ptr<TrayBus> TrayBus::adopt(glib::Object<GDBusConnection> connection) {
  std::shared_ptr<TrayBus> bus(new TrayBus(std::move(connection)));
  // A tray made meanwhile on a connection of its own keeps it; the next ones share this.
  if (!current_open()) current() = bus;
  return bus;
}

Result<std::shared_ptr<TrayBus>> TrayBus::acquire() {
  if (auto bus = current_open()) return bus;
  if (async_only_holders() > 0) return make_error("the tray icons' session-bus connection is being made again");
  auto connection = connect_private_session_bus();
  if (!connection) return connection.error();
  return adopt(std::move(connection).value());
}

std::unique_ptr<PendingBusConnection> TrayBus::connect(std::chrono::milliseconds timeout, Connected done) {
  auto attempt = std::make_shared<Attempt>();
  attempt->done = std::move(done);
  attempt->timeout = timeout;
  // A second strong reference travels with the task, so the Attempt outlives a dropped handle
  // until the callback has run and freed it.
  auto* holder = new std::shared_ptr<Attempt>(attempt);
  GTask* task = g_task_new(
      nullptr, attempt->cancellable.get(),
      +[](GObject*, GAsyncResult* result, gpointer data) {
        guarded("The session bus connection's answer", [&] {
          const std::unique_ptr<std::shared_ptr<Attempt>> held(static_cast<std::shared_ptr<Attempt>*>(data));
          Attempt& a = **held;
          // The time limit holds a bare pointer to the Attempt, so it has to go before `held`
          // releases what may be the last reference.
          if (a.timer != 0) g_source_remove(a.timer);
          a.timer = 0;
          glib::Error error;
          auto* connection = static_cast<GDBusConnection*>(g_task_propagate_pointer(G_TASK(result), error.out()));
          if (a.abandoned || !a.done) {
            if (connection != nullptr) close_quietly(connection);
            return;
          }
          // Moved out first because `report` may drop the handle, whose destructor clears `done`
          // and would otherwise destroy the function while it runs.
          auto report = std::move(a.done);
          if (connection == nullptr) {
            // Cancelling alone would yield only a generic error; with the flag set, a limit of
            // 10'000 reads "within 10000 ms".
            report(make_error(a.timed_out
                                  ? "the session bus did not answer within " + std::to_string(a.timeout.count()) + " ms"
                                  : glib::error_text(error)));
          } else {
            report(adopt(glib::Object<GDBusConnection>::adopt(connection)));
          }
        });
      },
      holder);
  // The try ends for the UI thread when it is cancelled, whatever the worker is still waiting on.
  g_task_set_return_on_cancel(task, TRUE);
  attempt->timer = g_timeout_add(
      static_cast<guint>(timeout.count()),
      +[](gpointer data) -> gboolean {
        return guarded(G_SOURCE_REMOVE, "The session bus connection's time limit", [&]() -> gboolean {
          auto* a = static_cast<Attempt*>(data);
          a->timer = 0;
          // Set before cancelling, so the callback finds the reason in place.
          a->timed_out = true;
          g_cancellable_cancel(a->cancellable.get());
          return G_SOURCE_REMOVE;
        });
      },
      attempt.get());
  g_task_run_in_thread(task, connect_in_thread);
  // GTask holds its own reference until the callback has run.
  g_object_unref(task);
  return std::unique_ptr<PendingBusConnection>(new PendingBusConnection(std::move(attempt)));
}

// The callback still runs after this and finds the try abandoned. Clearing `done` at once also
// frees whatever it captured, without waiting for the worker.
PendingBusConnection::~PendingBusConnection() {
  attempt_->abandoned = true;
  attempt_->done = nullptr;
  if (attempt_->timer != 0) g_source_remove(attempt_->timer);
  attempt_->timer = 0;
  g_cancellable_cancel(attempt_->cancellable.get());
}

TrayBus::AsyncOnly::AsyncOnly() { async_only_holders() += 1; }
TrayBus::AsyncOnly::~AsyncOnly() { async_only_holders() -= 1; }

TrayBus::~TrayBus() { g_dbus_connection_close(connection_.get(), nullptr, nullptr, nullptr); }

std::string TrayBus::unique_name() const {
  const gchar* name = g_dbus_connection_get_unique_name(connection_.get());
  // A std::string cannot be built from null, so a connection without a name yields an empty one.
  return name != nullptr ? name : "";
}

// The increment comes first: the first call returns 1, the next 2.
unsigned TrayBus::next_serial() {
  static std::atomic<unsigned> serial{0};
  return ++serial;
}

}  // namespace tidewell_desktop::shell::gtk
