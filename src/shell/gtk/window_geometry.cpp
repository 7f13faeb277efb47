/*
 * Translates a GTK window's size and GDK state flags into the shell's own geometry type. The state
 * is passed in, so a caller can use one it already holds.
 */
#include "shell/gtk/window_geometry.hpp"

namespace tidewell_desktop::shell::gtk {

GdkWindowState window_state_of(GtkWindow* window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  return surface == nullptr ? GdkWindowState{} : gdk_window_get_state(surface);
}

WindowGeometry geometry_of(GtkWindow* window, GdkWindowState state) {
  WindowGeometry geometry;
  gtk_window_get_size(window, &geometry.size.width, &geometry.size.height);
  geometry.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  geometry.full_screen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  geometry.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return geometry;
}

bool is_tiled(GdkWindowState state) {
  // GDK may report tiling as one general flag or per edge, so a single flag of either kind is
  // enough.
  constexpr auto kTiled = GDK_WINDOW_STATE_TILED | GDK_WINDOW_STATE_TOP_TILED | GDK_WINDOW_STATE_RIGHT_TILED |
                          GDK_WINDOW_STATE_BOTTOM_TILED | GDK_WINDOW_STATE_LEFT_TILED;
  return (state & kTiled) != 0;
}

}  // namespace tidewell_desktop::shell::gtk
