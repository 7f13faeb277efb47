// The start-up task: from launch to the agent's web interface, through whatever the state
// machine asks for on the way.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <optional>

#include "agent/blocking_pool.hpp"
#include "agent/task_inputs.hpp"

namespace tidewell_desktop {

// Ends after the window has been pointed at the agent or after a failure text was shown;
// waits without end while the installed service does not answer. Blocking calls run on
// `blocking_pool`. Reads the development-mode variable and looks up the main window once, at
// its start. Never throws.
[[nodiscard]] boost::asio::awaitable<void> run_startup_driver(AgentTaskContext context,
                                                              std::optional<std::filesystem::path> helper,
                                                              BlockingPool& blocking_pool, PageCalls page,
                                                              ServiceCalls services);

}  // namespace tidewell_desktop
