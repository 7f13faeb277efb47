// `--quit` from a later launch: asks the running instance over the session bus to quit. Needs
// no display, so it runs before (and instead of) GTK's start.
#pragma once

#include <string>
#include <string_view>

namespace tidewell_desktop::shell::gtk {

// The object path GApplication exports an application id at ("com.tidewell.desktop" ->
// "/com/tidewell/desktop").
[[nodiscard]] std::string application_object_path(std::string_view application_id);

// Activates the running instance's "quit" action. With none running, no session bus or an empty
// id there is nothing to quit; the result is 0 in every case, and what went wrong is logged.
[[nodiscard]] int hand_quit_to_running_instance(const std::string& application_id, std::string_view action);

}  // namespace tidewell_desktop::shell::gtk
