// The org.kde.StatusNotifierItem object: what a tray host reads and the clicks it forwards.
#pragma once

#include <gio/gio.h>

#include <memory>

#include "core/result.hpp"
#include "shell/gtk/tray/tray_state.hpp"

namespace tidewell_desktop::shell::gtk {

// Exports the item at the state's item path on the state's connection; returns the registration id.
[[nodiscard]] Result<guint> export_status_notifier_item(const std::shared_ptr<TrayState>& state);

// Tells hosts to read the named part again: "NewIcon", "NewToolTip" or "NewTitle".
void emit_item_changed(const TrayState& state, const char* signal_name);

// Tells hosts the item's status ("Active", or "Passive" while hidden) changed.
void emit_item_status(const TrayState& state);

}  // namespace tidewell_desktop::shell::gtk
