// Showing, raising and focusing a window for the request in hand (activation.hpp), and keeping
// its place while it is hidden. UI thread.
#pragma once

#include <gtk/gtk.h>

namespace tidewell_desktop::shell::gtk {

// Shows a hidden window: on X11 where it was when it was hidden (GTK leaves a window shown
// again to the window manager, which may place it anew) and with the request's time as the
// time of the person's last input, so a window manager that prevents focus stealing lets it
// come up in front. Nothing for a window that is shown.
void show_for_request(GtkWindow* window);

// Raises and focuses the window (de-iconifying it) with the request's time or token. On
// Wayland a window shown a moment ago is focused once its first frame is on screen: a
// compositor ignores activating a surface it has not mapped yet.
void focus_for_request(GtkWindow* window);

// Hides the window; on X11 its place is kept for show_for_request.
void hide_keeping_place(GtkWindow* window);

// Shown, not iconified, and the window with the keyboard focus.
[[nodiscard]] bool window_is_active(GtkWindow* window);

}  // namespace tidewell_desktop::shell::gtk
