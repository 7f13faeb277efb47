/*
 * Passes menu, click and host events from the bus callbacks to the configured handlers, dropping
 * an event when its handler is unset or the application is gone.
 */
#include "shell/gtk/tray/tray_state.hpp"

#include <exception>
#include <string>

#include "core/log.hpp"

namespace tidewell_desktop::shell::gtk {
namespace {

template <class Call>
void call_handler(const TrayState& state, const char* what, Call call) {
  // The local pointer keeps the application alive while the handler runs.
  auto app = state.app ? state.app() : nullptr;
  if (!app) return;
  // Handlers run beneath GLib's C callbacks, which an exception must not unwind through.
  try {
    call(*app);
  } catch (const std::exception& e) {
    log::error(kTrayLogTarget, std::string("Tray ") + what + " handler failed: " + e.what());
  } catch (...) {
    log::error(kTrayLogTarget, std::string("Tray ") + what + " handler failed");
  }
}

}  // namespace

void TrayState::deliver_menu_event(const std::string& entry_id) const {
  if (!config.on_menu_event) return;
  call_handler(*this, "menu", [&](Application& handle) { config.on_menu_event(handle, entry_id); });
}

void TrayState::deliver_icon_event(const TrayIconEvent& event) const {
  if (!config.on_icon_event) return;
  call_handler(*this, "icon", [&](Application& handle) { config.on_icon_event(handle, event); });
}

void TrayState::deliver_host_state(TrayHostState state) {
  // An empty host_state equals no state, so the first report passes: Absent, Absent, Present makes
  // two calls.
  if (host_state == state) return;
  host_state = state;
  if (!config.on_host_change) return;
  call_handler(*this, "host", [&](Application& handle) { config.on_host_change(handle, state); });
}

}  // namespace tidewell_desktop::shell::gtk
