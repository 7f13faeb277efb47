// The health task: checks the agent for the rest of the run, lays the reconnect overlay over
// the page when it is lost and loads its web interface again when it is back.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "agent/task_inputs.hpp"

namespace tidewell_desktop {

// Never ends on its own. Looks the main window up afresh for every action. Never throws.
[[nodiscard]] boost::asio::awaitable<void> run_health_monitor(AgentTaskContext context, PageCalls page);

}  // namespace tidewell_desktop
