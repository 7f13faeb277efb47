#include "shell/gtk/desktop_identity.hpp"

#include "core/callback_guard.hpp"

#include <gdk/gdkwayland.h>

namespace tidewell_desktop::shell::gtk {
namespace {

// After the window's own map handler: the xdg toplevel exists, and its first frame is still to come.
void on_mapped(GtkWidget* widget, gpointer application) {
  guarded("Naming the mapped window", [&] {
    const gchar* id = g_application_get_application_id(G_APPLICATION(application));
    GdkWindow* surface = gtk_widget_get_window(widget);
    if (id != nullptr && surface != nullptr && GDK_IS_WAYLAND_WINDOW(surface)) {
      gdk_wayland_window_set_application_id(surface, id);
    }
  });
}

}  // namespace

void pin_program_name(const std::string& program_name) {
  if (!program_name.empty()) g_set_prgname(program_name.c_str());
}

void pin_application_name(const std::string& name) {
  // GLib warns when it is set twice; tests build more than one shell in a process.
  static bool pinned = false;
  if (name.empty() || pinned) return;
  pinned = true;
  g_set_application_name(name.c_str());
}

void use_application_id_as_app_id(GtkWindow* window, GApplication* application) {
  if (application == nullptr || !GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)))) return;
  g_signal_connect_object(window, "map", G_CALLBACK(on_mapped), application,
                          static_cast<GConnectFlags>(G_CONNECT_AFTER));
}

}  // namespace tidewell_desktop::shell::gtk
