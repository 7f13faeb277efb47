// The demo web interface, embedded at build time from demo_ui.html.
#pragma once

#include <string_view>

namespace tidewell_dev_agent {

[[nodiscard]] std::string_view demo_ui();

}  // namespace tidewell_dev_agent
