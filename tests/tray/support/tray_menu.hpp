// The tray menu as a person reads it, written out once for every test: its entries' ids and
// labels in order. The product's own list is window_policy::menu_entries(); the tests hold it to
// this one.
#pragma once

#include <array>
#include <string_view>

namespace tidewell_desktop::testing {

struct TrayMenuEntry {
  std::string_view id;
  std::string_view label;
};

inline constexpr std::string_view kShowWindowLabel = "Show Window";
inline constexpr std::string_view kHideWindowLabel = "Hide Window";
// Ends in U+2026, one character, not three full stops.
inline constexpr std::string_view kUninstallLabel = "Uninstall Tidewell\xE2\x80\xA6";
inline constexpr std::string_view kQuitLabel = "Quit";

inline constexpr std::array<TrayMenuEntry, 4> kTrayMenu = {{
    {"show", kShowWindowLabel},
    {"hide", kHideWindowLabel},
    {"uninstall", kUninstallLabel},
    {"quit", kQuitLabel},
}};

}  // namespace tidewell_desktop::testing
