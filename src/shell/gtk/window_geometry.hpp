// A GTK window's size and state in the shell's terms. UI thread.
#pragma once

#include <gtk/gtk.h>

#include "shell/window.hpp"

namespace tidewell_desktop::shell::gtk {

// The state GDK knows for the window; none before it is realised.
[[nodiscard]] GdkWindowState window_state_of(GtkWindow* window);

// gtk_window_get_size: the size without client-side shadows and borders, the one the default
// size sets, so what is read back can be given again.
[[nodiscard]] WindowGeometry geometry_of(GtkWindow* window, GdkWindowState state);

// Snapped to an edge or a corner of the screen: neither the normal size nor maximised.
[[nodiscard]] bool is_tiled(GdkWindowState state);

}  // namespace tidewell_desktop::shell::gtk
