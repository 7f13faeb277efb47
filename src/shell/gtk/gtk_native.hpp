// Platform handles behind a shell window, for code that must reach GTK or WebKit itself
// (tests that read page state, embedders). UI thread only; null when the window is gone or
// belongs to another backend.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/window.hpp"

namespace tidewell_desktop::shell::gtk {

[[nodiscard]] GtkWindow* native_window(Window& window);
[[nodiscard]] WebKitWebView* native_web_view(Window& window);

}  // namespace tidewell_desktop::shell::gtk
