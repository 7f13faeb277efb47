/*
 * Plays the watcher side of the tray protocol on a private bus connection and remembers which
 * items announce themselves. start() exports the object, then claims the name; after that GLib
 * calls the static handlers with the watcher as user data, and they share one registration list
 * that only grows. The handlers run from the main context that was thread-default in start(), so
 * it has to be iterated before registrations show up.
 */
#include "support/status_notifier_watcher.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "shell/gtk/tray/tray_bus.hpp"

namespace tidewell_desktop::testing {
namespace {

constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)xml";

GDBusInterfaceInfo* interface_info() {
  // Parsed on the first call and kept for the life of the process, since the returned interface
  // points into the node.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return node->interfaces[0];
}

}  // namespace

void StatusNotifierWatcher::method_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
                                        const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                                        gpointer self) {
  auto* watcher = static_cast<StatusNotifierWatcher*>(self);
  const gchar* service = nullptr;
  // Both declared methods take one string, so this fits either. `service` borrows from
  // `parameters`; the registration below copies it.
  g_variant_get(parameters, "(&s)", &service);
  if (std::string_view(method) == "RegisterStatusNotifierItem") {
    watcher->registrations_.push_back({sender, service});
    g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", service), nullptr);
  }
  // Host registrations end here too: acknowledged, but not recorded. Without a reply the caller
  // would wait until its timeout.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* StatusNotifierWatcher::get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                              const gchar* name, GError** error, gpointer self) {
  auto* watcher = static_cast<StatusNotifierWatcher*>(self);
  const std::string_view property = name;
  if (property == "RegisteredStatusNotifierItems") {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_STRING_ARRAY);
    for (const auto& r : watcher->registrations_) g_variant_builder_add(&builder, "s", r.service.c_str());
    return g_variant_builder_end(&builder);
  }
  if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (property == "ProtocolVersion") return g_variant_new_int32(0);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

Result<std::unique_ptr<StatusNotifierWatcher>> StatusNotifierWatcher::start() {
  std::unique_ptr<StatusNotifierWatcher> watcher(new StatusNotifierWatcher());
  auto connection = shell::gtk::connect_private_session_bus();
  if (!connection) return connection.error();
  watcher->connection_ = std::move(connection).value();

  glib::Error error;
  static const GDBusInterfaceVTable vtable = {method_call, get_property, nullptr, {}};
  // Exported before the name is requested, so a client that sees the name appear finds the object
  // in place. The raw pointer stays valid after the return because moving the unique_ptr doesn't
  // move the watcher.
  watcher->registration_ =
      g_dbus_connection_register_object(watcher->connection_.get(), "/StatusNotifierWatcher", interface_info(), &vtable,
                                        watcher.get(), nullptr, error.out());
  if (watcher->registration_ == 0) return make_error("cannot export the watcher: " + glib::error_text(error));

  glib::Variant reply(g_dbus_connection_call_sync(
      watcher->connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4U), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out()));
  if (!reply) return make_error("RequestName: " + glib::error_text(error));
  guint32 result = 0;
  g_variant_get(reply.get(), "(u)", &result);
  // As on the earlier failures, the unique_ptr destroys the half-built watcher, and its destructor
  // undoes what was set up.
  if (result != 1) return make_error("org.kde.StatusNotifierWatcher is taken");
  return watcher;
}

StatusNotifierWatcher::~StatusNotifierWatcher() {
  if (!connection_) return;
  if (registration_ != 0) g_dbus_connection_unregister_object(connection_.get(), registration_);
  (void)g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
}

// With sender ":1.5" and service "/StatusNotifierItem/1", both that path and
// ":1.5/StatusNotifierItem/1" match. For a bare bus name the two forms are equal, and the entry
// still counts once.
std::size_t StatusNotifierWatcher::count_of(const std::string& service) const {
  return static_cast<std::size_t>(
      std::count_if(registrations_.begin(), registrations_.end(),
                    [&](const Registration& r) { return r.service == service || r.item() == service; }));
}

}  // namespace tidewell_desktop::testing
