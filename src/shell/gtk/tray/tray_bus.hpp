// The one session-bus connection every tray icon of the process lives on.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "gtk_common/glib_handle.hpp"

namespace tidewell_desktop::shell::gtk {

// How long a connection (socket, authentication, Hello) may take before the try counts as
// failed: a "bus" that accepts and never answers must not hold a try for ever.
inline constexpr std::chrono::milliseconds kTrayBusConnectTimeout{10'000};

// A session-bus connection of its own rather than GIO's process-wide one: its exit-on-close is
// off (losing the bus costs the trays, not the application) and closing it affects nobody else.
// Blocks until the bus has answered or `cancellable` is cancelled: never on the UI thread.
[[nodiscard]] Result<glib::Object<GDBusConnection>> connect_private_session_bus(GCancellable* cancellable = nullptr);

class PendingBusConnection;

// Trays share it so that their number costs objects on the bus, not descriptors. It stays
// open while a tray holds it; closing it with the last tray drops the unique name, which is
// how watchers that took path registrations learn the items are gone. UI thread only.
class TrayBus {
 public:
  using Connected = std::function<void(Result<std::shared_ptr<TrayBus>>)>;

  // The connection in use, or a new one when there is none or the bus closed it. While an
  // AsyncOnly lives, a missing connection is an error at once instead: connecting on the
  // calling thread would block it for as long as the bus keeps silent.
  [[nodiscard]] static Result<std::shared_ptr<TrayBus>> acquire();
  // The connection in use if it is open, else null. Never blocks.
  [[nodiscard]] static std::shared_ptr<TrayBus> current_open();
  // Connects on a GLib worker; `done` runs on the calling thread's main context with the
  // connection (which becomes the one in use) or why there is none, at the latest after
  // `timeout`. Dropping the handle abandons the try: `done` is then never called.
  [[nodiscard]] static std::unique_ptr<PendingBusConnection> connect(std::chrono::milliseconds timeout, Connected done);

  // Held by whoever keeps the connection asynchronously (the application's lasting tray).
  class AsyncOnly {
   public:
    AsyncOnly();
    ~AsyncOnly();
    AsyncOnly(const AsyncOnly&) = delete;
    AsyncOnly& operator=(const AsyncOnly&) = delete;
    AsyncOnly(AsyncOnly&&) = delete;
    AsyncOnly& operator=(AsyncOnly&&) = delete;
  };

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
  friend class PendingBusConnection;
  explicit TrayBus(glib::Object<GDBusConnection> connection) : connection_(std::move(connection)) {}
  static std::shared_ptr<TrayBus> adopt(glib::Object<GDBusConnection> connection);
  glib::Object<GDBusConnection> connection_;
};

// One connection try under way (TrayBus::connect). UI thread.
class PendingBusConnection {
 public:
  ~PendingBusConnection();
  PendingBusConnection(const PendingBusConnection&) = delete;
  PendingBusConnection& operator=(const PendingBusConnection&) = delete;
  PendingBusConnection(PendingBusConnection&&) = delete;
  PendingBusConnection& operator=(PendingBusConnection&&) = delete;

  struct Attempt;

 private:
  friend class TrayBus;
  explicit PendingBusConnection(std::shared_ptr<Attempt> attempt) : attempt_(std::move(attempt)) {}
  std::shared_ptr<Attempt> attempt_;
};

}  // namespace tidewell_desktop::shell::gtk
