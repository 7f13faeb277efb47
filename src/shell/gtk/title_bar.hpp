// The window's title bar on GTK: a header bar holding the window buttons the WindowSpec allows,
// where the desktop's gtk-decoration-layout puts them, and, when asked for, a menu button beside
// them; either as the window's own title bar or, for
// an overlay title bar, laid transparently over the top of the webview so the page fills the
// whole window and gets every pointer event there but those on the buttons. UI thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

#include "shell/manifest.hpp"
#include "shell/tray.hpp"

namespace tidewell_desktop::shell::gtk {

// The page-visible CSS custom properties of the overlaid strip, in CSS pixels: its height, and
// the width its buttons take at the left and right ends ("0px" on a side without buttons).
inline constexpr const char* kTitleBarHeightProperty = "--tidewell-title-bar-height";
inline constexpr const char* kTitleBarLeftInsetProperty = "--tidewell-title-bar-left-inset";
inline constexpr const char* kTitleBarRightInsetProperty = "--tidewell-title-bar-right-inset";
// The event the shown page's window gets when they change; its detail holds them as numbers:
// {height, leftInset, rightInset}.
inline constexpr const char* kTitleBarChangeEvent = "tidewell-title-bar-change";

// Accessible names of the title bar's buttons.
inline constexpr const char* kMenuButtonName = "Application menu";
inline constexpr const char* kMinimizeButtonName = "Minimize";
inline constexpr const char* kMaximizeButtonName = "Maximize";
inline constexpr const char* kRestoreButtonName = "Restore";
inline constexpr const char* kCloseButtonName = "Close";

// The header bar and its menu button (hidden until set_title_bar_menu gives it entries). Both
// belong to the window and go with it.
struct TitleBar {
  GtkWidget* bar = nullptr;
  GtkWidget* menu_button = nullptr;
};

// Installs the header bar as `window`'s title bar. Call before setting the window title.
TitleBar install_header_bar(GtkWindow* window, const WindowSpec& window_spec);

// Puts `view` into `window` with the header bar laid over its top, tells the view's pages the
// strip's metrics through the properties above, and opens the window menu on a secondary click
// in the strip that the page leaves alone. Call before setting the window title, and before
// anything else connects to the view's context-menu signal.
TitleBar install_overlay_title_bar(GtkWindow* window, WebKitWebView* view, const WindowSpec& window_spec);

// Gives the menu button these entries, or hides it when there are none. `on_entry` runs with
// the activated entry's id.
void set_title_bar_menu(const TitleBar& title_bar, const std::vector<MenuEntry>& entries,
                        std::function<void(const std::string&)> on_entry);

}  // namespace tidewell_desktop::shell::gtk
