// The window's title bar on GTK: a header bar holding the window buttons the WindowSpec allows,
// either as the window's own title bar or, for an overlay title bar, laid transparently over the
// top of the webview so the page fills the whole window. UI thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/manifest.hpp"

namespace tidewell_desktop::shell::gtk {

// The page-visible CSS custom property holding the overlaid strip's height in CSS pixels.
inline constexpr const char* kTitleBarHeightProperty = "--tidewell-title-bar-height";

// Installs the header bar as `window`'s title bar. Call before setting the window title.
void install_header_bar(GtkWindow* window, const WindowSpec& window_spec);

// Puts `view` into `window` with the header bar laid over its top, and tells the view's pages
// the strip's height through kTitleBarHeightProperty. Call before setting the window title.
void install_overlay_title_bar(GtkWindow* window, WebKitWebView* view, const WindowSpec& window_spec);

}  // namespace tidewell_desktop::shell::gtk
