// The application's icon on notifications under every notification server. GLib's
// freedesktop backend (GLib 2.74) sends a GNotification's themed icon as the "image-path" hint,
// the slot for a picture, and leaves the Notify call's app_icon empty. LXQt's server reads an
// icon name only from app_icon, and with an "image-path" it cannot read shows no icon at all.
// The application's own Notify calls carry its icon in app_icon instead, on their way out.
#pragma once

#include <gio/gio.h>

#include <string>

namespace tidewell_desktop::shell::gtk {

// Fills the empty app_icon of the Notify calls sent on `bus` with `icon_name` (a name in the
// icon theme), and drops an "image-path" hint that names the same icon. Returns the filter's
// id (0: none, without a bus or a name).
[[nodiscard]] guint fill_in_notification_icon(GDBusConnection* bus, const std::string& icon_name);

}  // namespace tidewell_desktop::shell::gtk
