// The task pools' insides, for the agent tasks and their tests only.
#pragma once

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "agent/blocking_pool.hpp"
#include "agent/task_pools.hpp"

namespace tidewell_desktop {

inline constexpr std::size_t kTaskWorkerThreads = 2;
inline constexpr std::size_t kBlockingThreads = 2;

struct TaskPools::Impl {
  boost::asio::io_context io{static_cast<int>(kTaskWorkerThreads)};
  // Blocking work (dialogs, privileged runs) never occupies a task worker.
  BlockingPool blocking{kBlockingThreads};
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> keep_running{
      boost::asio::make_work_guard(io)};
  std::vector<std::thread> workers;
  // Shared by the start-up driver (which sets it while it runs) and the health monitor.
  std::shared_ptr<std::atomic<bool>> startup_flow_running = std::make_shared<std::atomic<bool>>(false);
};

// Task pools that ended while a blocking job still ran and are not yet released.
[[nodiscard]] std::size_t abandoned_task_pools();

}  // namespace tidewell_desktop
