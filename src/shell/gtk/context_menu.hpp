// The right-click menu of an application, not of a browser: editing, copying and spelling
// entries stay; navigation (Back, Forward, Stop, Reload), new windows, downloads and saving go;
// "Inspect Element" only while the developer tools are enabled.
#pragma once

#include <webkit2/webkit2.h>

namespace tidewell_desktop::shell::gtk {

enum class DeveloperTools { Disabled, Enabled };

// Whether a stock entry with this action stays in the menu.
[[nodiscard]] bool keeps_context_menu_action(WebKitContextMenuAction action, DeveloperTools tools);

// Filters every context menu `view` shows. UI thread.
void use_application_context_menu(WebKitWebView* view);

}  // namespace tidewell_desktop::shell::gtk
