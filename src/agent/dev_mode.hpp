// Development mode: the app starts the helper's supervisor itself instead of using the
// installed background service.
#pragma once

#include <string_view>

namespace tidewell_desktop {

inline constexpr std::string_view kSpawnSupervisorVariable = "TIDEWELL_DESKTOP_SPAWN_SUPERVISOR";

// The rule for the variable's raw value (nullptr when unset): any valid UTF-8 value turns
// development mode on, the empty value and "0" included; the value is never interpreted.
[[nodiscard]] bool dev_spawn_value_selects(const char* raw_value);

// Reads the variable from this process's environment now.
[[nodiscard]] bool dev_spawn_requested();

}  // namespace tidewell_desktop
