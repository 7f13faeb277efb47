/*
 * Opens the window menu at an event's position, first by asking GDK to have the window system show
 * its own, then by building a GTK menu for the occasion. The built menu's entries act on the
 * window through plain GTK calls, and are greyed out according to its state at the moment of
 * opening. That menu serves once: its deactivation queues an idle callback that destroys it.
 */
#include "shell/gtk/window_menu.hpp"

#include "core/callback_guard.hpp"

namespace tidewell_desktop::shell::gtk {
namespace {

// GTK's own translations of its fallback menu's entries: the menu speaks the desktop's language
// without texts of ours.
const char* gtk_text(const char* text) { return g_dgettext("gtk30", text); }

void on_restore(GtkMenuItem*, gpointer window) {
  guarded("The window menu's Restore", [&] { gtk_window_unmaximize(GTK_WINDOW(window)); });
}
void on_maximize(GtkMenuItem*, gpointer window) {
  guarded("The window menu's Maximize", [&] { gtk_window_maximize(GTK_WINDOW(window)); });
}
void on_minimize(GtkMenuItem*, gpointer window) {
  guarded("The window menu's Minimize", [&] { gtk_window_iconify(GTK_WINDOW(window)); });
}
void on_close(GtkMenuItem*, gpointer window) {
  guarded("The window menu's Close", [&] { gtk_window_close(GTK_WINDOW(window)); });
}

// `text` is an English message of GTK's catalogue and shows as it stands when there is no
// translation. The window is both the handler's data and the object whose end breaks the
// connection, so an entry cannot act on a window that is gone.
void add_item(GtkWidget* menu, GtkWindow* window, const char* text, bool enabled, GCallback action) {
  GtkWidget* item = gtk_menu_item_new_with_label(gtk_text(text));
  gtk_widget_set_sensitive(item, enabled ? TRUE : FALSE);
  g_signal_connect_object(item, "activate", action, window, GConnectFlags{});
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
}

gboolean destroy_menu(gpointer menu) {
  return guarded(G_SOURCE_REMOVE, "Removing the window menu", [&]() -> gboolean {
    gtk_widget_destroy(GTK_WIDGET(menu));
    return G_SOURCE_REMOVE;
  });
}

// An entry's activation follows the menu's deactivation: the menu goes once both are done.
void on_deactivate(GtkMenuShell* menu, gpointer) {
  guarded("The window menu's deactivation", [&] { g_idle_add(destroy_menu, menu); });
}

void show_fallback_menu(GtkWindow* window, const GdkEvent* event) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  const auto state = surface != nullptr ? gdk_window_get_state(surface) : GdkWindowState{};
  // Decides which entries are enabled: a maximised window gets Restore but not Maximize, and a
  // fixed-size one that is not maximised gets neither.
  const bool maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  const bool resizable = gtk_window_get_resizable(window) != FALSE;
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET(window), nullptr);
  add_item(menu, window, "Restore", maximized, G_CALLBACK(on_restore));
  add_item(menu, window, "Minimize", true, G_CALLBACK(on_minimize));
  add_item(menu, window, "Maximize", resizable && !maximized, G_CALLBACK(on_maximize));
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
  add_item(menu, window, "Close", gtk_window_get_deletable(window) != FALSE, G_CALLBACK(on_close));
  g_signal_connect(menu, "deactivate", G_CALLBACK(on_deactivate), nullptr);
  gtk_widget_show_all(menu);
  gtk_menu_popup_at_pointer(GTK_MENU(menu), event);
}

}  // namespace

void show_window_menu(GtkWindow* window, const GdkEvent* event) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  // GDK needs a realised window to ask through and an event to place the menu; without either,
  // nothing is shown.
  if (surface == nullptr || event == nullptr) return;
  // GDK reads the event's device and position only; the cast is its signature's.
  if (gdk_window_show_window_menu(surface, const_cast<GdkEvent*>(event)) != FALSE) return;
  show_fallback_menu(window, event);
}

}  // namespace tidewell_desktop::shell::gtk
