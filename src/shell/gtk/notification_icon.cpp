/*
 * Rewrites outgoing Notify calls on a D-Bus connection by means of a message filter. The filter
 * checks direction and shape first, then unpacks the body and, where app_icon is empty, sends on a
 * copy with a rebuilt body and hint dictionary. Other messages pass through unchanged. The only
 * state is the icon name, a heap copy that belongs to the filter.
 */
#include "shell/gtk/notification_icon.hpp"
#include "core/callback_guard.hpp"

#include <cstring>

namespace tidewell_desktop::shell::gtk {
namespace {

constexpr const char* kNotifications = "org.freedesktop.Notifications";

// The body's type is checked along with the names because fill_in unpacks it with a fixed format
// string, which is valid only for this tuple.
bool is_notify_call(GDBusMessage* message) {
  const char* destination = g_dbus_message_get_destination(message);
  const char* interface = g_dbus_message_get_interface(message);
  const char* member = g_dbus_message_get_member(message);
  GVariant* body = g_dbus_message_get_body(message);
  return g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL && destination != nullptr &&
         std::strcmp(destination, kNotifications) == 0 && interface != nullptr &&
         std::strcmp(interface, kNotifications) == 0 && member != nullptr && std::strcmp(member, "Notify") == 0 &&
         body != nullptr && g_variant_is_of_type(body, G_VARIANT_TYPE("(susssasa{sv}i)")) != FALSE;
}

// The hints without an "image-path" that names `icon_name`: a new floating value.
GVariant* without_icon_as_image(GVariant* hints, const char* icon_name) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  GVariantIter iter;
  g_variant_iter_init(&iter, hints);
  const char* key = nullptr;
  GVariant* value = nullptr;
  // The key is borrowed from the dictionary, but the value comes unwrapped with a reference of its
  // own, so each round has to release it.
  while (g_variant_iter_next(&iter, "{&sv}", &key, &value) != FALSE) {
    const bool same_icon = std::strcmp(key, "image-path") == 0 &&
                           g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) != FALSE &&
                           std::strcmp(g_variant_get_string(value, nullptr), icon_name) == 0;
    if (!same_icon) g_variant_builder_add(&builder, "{sv}", key, value);
    g_variant_unref(value);
  }
  return g_variant_builder_end(&builder);
}

// On GDBus's worker thread; touches nothing but the message.
GDBusMessage* fill_in(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
  // A failure passes the message on as it was.
  return guarded(message, "Giving a notification its icon", [&]() -> GDBusMessage* {
    if (incoming != FALSE || !is_notify_call(message)) return message;
    const char* app_name = nullptr;
    guint32 replaces = 0;
    const char* app_icon = nullptr;
    const char* summary = nullptr;
    const char* text = nullptr;
    GVariant* actions = nullptr;
    GVariant* hints = nullptr;
    gint32 timeout = 0;
    // The strings point into the message's body and live no longer than it does; actions and hints
    // come with references, released below.
    g_variant_get(g_dbus_message_get_body(message), "(&su&s&s&s@as@a{sv}i)", &app_name, &replaces, &app_icon, &summary,
                  &text, &actions, &hints, &timeout);
    GDBusMessage* result = message;
    // A message on its way out may be locked: a changed one is a copy, with the same serial.
    if (*app_icon == '\0') {
      if (GDBusMessage* copy = g_dbus_message_copy(message, nullptr)) {
        const auto* icon_name = static_cast<const char*>(data);
        // The new body copies the strings, so it must be built before the original message is
        // released. It also takes over the floating hints.
        g_dbus_message_set_body(copy, g_variant_new("(susss@as@a{sv}i)", app_name, replaces, icon_name, summary, text,
                                                    actions, without_icon_as_image(hints, icon_name), timeout));
        g_object_unref(message);
        result = copy;
      }
    }
    g_variant_unref(actions);
    g_variant_unref(hints);
    return result;
  });
}

}  // namespace

guint fill_in_notification_icon(GDBusConnection* bus, const std::string& icon_name) {
  if (bus == nullptr || icon_name.empty()) return 0;
  // The filter gets its own copy of the name, freed with g_free, since the caller's string may be
  // gone when a message passes.
  return g_dbus_connection_add_filter(bus, fill_in, g_strdup(icon_name.c_str()), g_free);
}

}  // namespace tidewell_desktop::shell::gtk
