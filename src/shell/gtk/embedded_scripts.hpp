// The bridge's scripts, compiled into the program from scripts/ at build time. Each is a
// function expression; bridge_scripts.hpp gives them as injected.
#pragma once

#include <string_view>

namespace tidewell_desktop::shell::gtk::embedded {

[[nodiscard]] std::string_view page_api_js();
[[nodiscard]] std::string_view bridge_js();
[[nodiscard]] std::string_view link_js();
[[nodiscard]] std::string_view page_input_js();
[[nodiscard]] std::string_view notification_permission_js();

}  // namespace tidewell_desktop::shell::gtk::embedded
