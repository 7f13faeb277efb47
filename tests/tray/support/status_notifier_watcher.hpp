// A StatusNotifierWatcher of our own on the session bus, as a desktop's tray host runs it:
// it records every item that registers.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "gtk_common/glib_handle.hpp"

namespace tidewell_desktop::testing {

class StatusNotifierWatcher {
 public:
  struct Registration {
    std::string sender;   // unique name of the caller
    std::string service;  // what it registered: a bus name or an object path
    // Where a host finds the item: an object path is on the sender's connection.
    [[nodiscard]] std::string item() const { return service.starts_with('/') ? sender + service : service; }
  };

  // Owns org.kde.StatusNotifierWatcher on a connection of its own; fails when the name is taken.
  [[nodiscard]] static Result<std::unique_ptr<StatusNotifierWatcher>> start();
  // Leaves the bus: the name vanishes before this returns.
  ~StatusNotifierWatcher();
  StatusNotifierWatcher(const StatusNotifierWatcher&) = delete;
  StatusNotifierWatcher& operator=(const StatusNotifierWatcher&) = delete;

  [[nodiscard]] const std::vector<Registration>& registrations() const { return registrations_; }
  // Registrations of `service` as sent, or of the item at that address ("<bus name><path>").
  [[nodiscard]] std::size_t count_of(const std::string& service) const;

 private:
  StatusNotifierWatcher() = default;
  static void method_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                GError** error, gpointer self);

  glib::Object<GDBusConnection> connection_;
  guint registration_ = 0;
  std::vector<Registration> registrations_;
};

}  // namespace tidewell_desktop::testing
