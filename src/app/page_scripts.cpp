// Placeholder until the page scripts land.
#include "app/page_scripts.hpp"

namespace tidewell_desktop {

std::string_view shell_script() { return {}; }
std::string json_string(std::string_view) { return "\"\""; }
std::string status_script(std::string_view) { return {}; }
std::string reconnect_script() { return {}; }
std::string agent_ui_url(std::uint16_t) { return {}; }
void set_splash_status(const std::shared_ptr<shell::Window>&, std::string_view) {}
void navigate_to_agent(const std::shared_ptr<shell::Window>&, std::uint16_t) {}

}  // namespace tidewell_desktop
