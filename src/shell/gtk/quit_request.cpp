#include "shell/gtk/quit_request.hpp"

#include <gio/gio.h>

#include "core/log.hpp"
#include "gtk_common/glib_handle.hpp"

namespace tidewell_desktop::shell::gtk {
namespace {

constexpr std::string_view kLogTarget = "tidewell_desktop::shell";
// The running instance answers once the action has run; a hung one must not hang this launch.
constexpr int kCallTimeoutMs = 10000;

bool nobody_owns_the_name(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) != FALSE ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) != FALSE;
}

}  // namespace

std::string application_object_path(std::string_view application_id) {
  std::string path = "/";
  bool component_start = true;
  for (const char c : application_id) {
    if (c == '.') {
      path += '/';
      component_start = true;
      continue;
    }
    // An object path component may not start with a digit, nor hold '-'.
    if (component_start && g_ascii_isdigit(c)) path += '_';
    path += c == '-' ? '_' : c;
    component_start = false;
  }
  return path;
}

int hand_quit_to_running_instance(const std::string& application_id, std::string_view action) {
  // A non-unique application (no id) has no instance to reach.
  if (application_id.empty()) return 0;
  glib::Error error;
  const auto bus = glib::Object<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) {
    log::warn(kLogTarget, "Cannot reach a running instance to quit: " + glib::error_text(error));
    return 0;
  }
  // org.gtk.Actions.Activate(name, parameter, platform data), as GApplication's remote side
  // sends it; never starting an instance just to quit it.
  const std::string name(action);
  const glib::Variant reply(g_dbus_connection_call_sync(
      bus.get(), application_id.c_str(), application_object_path(application_id).c_str(), "org.gtk.Actions", "Activate",
      g_variant_new_parsed("(%s, @av [], @a{sv} {})", name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
      kCallTimeoutMs, nullptr, error.out()));
  if (!reply && !nobody_owns_the_name(error.get())) {
    log::warn(kLogTarget, "The running instance did not take the request to quit: " + glib::error_text(error));
  }
  return 0;
}

}  // namespace tidewell_desktop::shell::gtk
