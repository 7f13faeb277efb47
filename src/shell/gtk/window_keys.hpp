// The window's own keyboard shortcuts, taken before the page sees the keys. UI thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>

namespace tidewell_desktop::shell::gtk {

enum class WindowKey {
  Quit,         // Ctrl+Q
  Close,        // Ctrl+W
  Reload,       // Ctrl+R, F5
  FullScreen,   // F11
  SwitchFocus,  // F6: between the page and the title bar's buttons
};

// The shortcut a key press means, if any. Other modifiers held (Shift, Alt, Super) make it none.
[[nodiscard]] std::optional<WindowKey> window_key_of(const GdkEventKey& event);

// Keys of the find bar. Unlike the window's keys, the page sees them first: they act only when
// the page leaves them unhandled, as in a browser.
enum class FindKey {
  Open,      // Ctrl+F
  Next,      // Ctrl+G
  Previous,  // Ctrl+Shift+G
  Close,     // Escape
};

[[nodiscard]] std::optional<FindKey> find_key_of(const GdkEventKey& event);

void toggle_full_screen(GtkWindow* window);

// From the page to the first focusable button of `title_bar`, from anywhere else to the page.
void switch_focus(GtkWindow* window, WebKitWebView* view, GtkWidget* title_bar);

}  // namespace tidewell_desktop::shell::gtk
