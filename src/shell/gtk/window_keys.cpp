/*
 * Turns GDK key presses into commands for the window and the find bar, and carries out two window
 * actions, full screen and moving the focus. The two lookups keep no state and only name a
 * command; acting on it is left to the caller.
 */
#include "shell/gtk/window_keys.hpp"

namespace tidewell_desktop::shell::gtk {

std::optional<WindowKey> window_key_of(const GdkEventKey& event) {
  // The mask drops the lock keys, and lowering the keyval undoes Caps Lock or Shift, so Ctrl+Q
  // matches with Caps Lock on. The comparisons below are exact: Ctrl+Shift+R leaves two modifier
  // bits set and yields nothing.
  const auto modifiers = static_cast<GdkModifierType>(event.state & gtk_accelerator_get_default_mod_mask());
  const guint key = gdk_keyval_to_lower(event.keyval);
  if (modifiers == GDK_CONTROL_MASK) {
    if (key == GDK_KEY_q) return WindowKey::Quit;
    if (key == GDK_KEY_w) return WindowKey::Close;
    if (key == GDK_KEY_r) return WindowKey::Reload;
    return std::nullopt;
  }
  if (modifiers != 0) return std::nullopt;
  if (key == GDK_KEY_F5) return WindowKey::Reload;
  if (key == GDK_KEY_F11) return WindowKey::FullScreen;
  if (key == GDK_KEY_F6) return WindowKey::SwitchFocus;
  return std::nullopt;
}

std::optional<FindKey> find_key_of(const GdkEventKey& event) {
  const auto modifiers = static_cast<GdkModifierType>(event.state & gtk_accelerator_get_default_mod_mask());
  const guint key = gdk_keyval_to_lower(event.keyval);
  if (modifiers == GDK_CONTROL_MASK && key == GDK_KEY_f) return FindKey::Open;
  if (modifiers == GDK_CONTROL_MASK && key == GDK_KEY_g) return FindKey::Next;
  if (modifiers == (GDK_CONTROL_MASK | GDK_SHIFT_MASK) && key == GDK_KEY_g) return FindKey::Previous;
  if (modifiers == 0 && key == GDK_KEY_Escape) return FindKey::Close;
  return std::nullopt;
}

void toggle_full_screen(GtkWindow* window) {
  // Read from the window itself, so full screen set by the window manager counts too.
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (surface != nullptr && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN) != 0) {
    gtk_window_unfullscreen(window);
  } else {
    gtk_window_fullscreen(window);
  }
}

void switch_focus(GtkWindow* window, WebKitWebView* view, GtkWidget* title_bar) {
  GtkWidget* focus = gtk_window_get_focus(window);
  const bool in_title_bar =
      title_bar != nullptr && focus != nullptr && (focus == title_bar || gtk_widget_is_ancestor(focus, title_bar));
  // Without a bar the page gets the focus; when no widget has it, the bar is tried.
  if (in_title_bar || title_bar == nullptr) {
    gtk_widget_grab_focus(GTK_WIDGET(view));
    return;
  }
  // The bar's own focus chain puts the first visible button first.
  if (gtk_widget_child_focus(title_bar, GTK_DIR_TAB_FORWARD) == FALSE) gtk_widget_grab_focus(GTK_WIDGET(view));
}

}  // namespace tidewell_desktop::shell::gtk
