// The window menu a title bar offers on a secondary click: the window manager's own where it
// draws one (GTK's _GTK_SHOW_WINDOW_MENU request on X11, xdg-shell's on Wayland), else a small
// menu of ours with what GTK's own fallback offers for an undecorated-by-the-manager window.
// UI thread.
#pragma once

#include <gtk/gtk.h>

namespace tidewell_desktop::shell::gtk {

// `event` is the button press (or release) that asked for it; its position places the menu.
void show_window_menu(GtkWindow* window, const GdkEvent* event);

}  // namespace tidewell_desktop::shell::gtk
