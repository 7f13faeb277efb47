// Awaiting blocking work (a dialog, a privileged run, a service query) from a task.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>

namespace tidewell_desktop {

// Runs job on `pool` and resumes the caller on its own executor with the result. A job
// that throws, or that the pool gives up on, counts as false.
[[nodiscard]] boost::asio::awaitable<bool> await_blocking(boost::asio::any_io_executor pool, std::function<bool()> job);

}  // namespace tidewell_desktop
