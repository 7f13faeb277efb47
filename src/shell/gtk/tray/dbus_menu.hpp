// The tray menu as a com.canonical.dbusmenu object: a flat list of entries under the root.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>

#include "core/result.hpp"
#include "shell/gtk/tray/tray_state.hpp"

namespace tidewell_desktop::shell::gtk {

// Exports the menu at the state's menu path on the state's connection; returns the registration id.
// Entry i of the config's menu has the menu item id i + 1; 0 is the root.
[[nodiscard]] Result<guint> export_dbus_menu(const std::shared_ptr<TrayState>& state);

// Tells hosts to read the menu again (after its entries changed).
void emit_menu_layout_changed(const TrayState& state);

// dbusmenu labels treat "_" as a mnemonic marker; a literal underscore is written twice.
[[nodiscard]] std::string dbus_menu_label(const std::string& label);

}  // namespace tidewell_desktop::shell::gtk
