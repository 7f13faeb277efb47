/*
 * Launches the start-up driver and the health monitor as coroutines on the pools' io context and
 * returns without waiting. Each gets its own context bundling the application, machine config,
 * port and recorder. The two launches share one running flag held by the pools: the driver's
 * launch raises it, its completion lowers it, and the monitor's context carries it. A fault that
 * ends either coroutine goes to the log.
 */
#include "agent/background_tasks.hpp"

#include <boost/asio/co_spawn.hpp>
#include <exception>
#include <string>

#include "agent/health_monitor.hpp"
#include "agent/startup_driver.hpp"
#include "agent/task_pools_impl.hpp"
#include "core/log.hpp"

namespace tidewell_desktop {
namespace {

// Both tasks catch their own faults; this only reports what slipped through.
auto report_end(const char* task) {
  // Keeps only the pointer, so the name must outlive the task; both callers pass string literals.
  return [task](const std::exception_ptr& fault) {
    // A null pointer means the coroutine returned normally, so nothing is logged.
    if (!fault) return;
    try {
      std::rethrow_exception(fault);
    } catch (const std::exception& e) {
      log::error(log::kDefaultTarget, std::string(task) + " stopped: " + e.what());
    } catch (...) {
      log::error(log::kDefaultTarget, std::string(task) + " stopped");
    }
  };
}

AgentTaskContext make_context(std::shared_ptr<shell::Application> app,
                              tidewell_desktop_state_machine::MachineConfig config, std::uint16_t port,
                              AcceptanceRecorder recorder) {
  AgentTaskContext context;
  context.app = std::move(app);
  context.config = config;
  context.port = port;
  context.recorder = std::move(recorder);
  return context;
}

}  // namespace

void spawn_startup_driver(TaskPools& pools, std::shared_ptr<shell::Application> app,
                          std::optional<std::filesystem::path> helper,
                          tidewell_desktop_state_machine::MachineConfig config, std::uint16_t port,
                          AcceptanceRecorder recorder, PageCalls page, ServiceCalls services) {
  auto& impl = pools.impl();
  // Raised before the spawn: a pool thread could otherwise finish the driver first, and this late
  // store would leave the flag true for good.
  impl.startup_flow_running->store(true);
  boost::asio::co_spawn(impl.io,
                        run_startup_driver(make_context(std::move(app), config, port, std::move(recorder)),
                                           std::move(helper), impl.blocking, std::move(page), std::move(services)),
                        [running = impl.startup_flow_running](const std::exception_ptr& fault) {
                          // Runs after a normal end and after a fault alike, so a failed driver
                          // does not leave the flag raised.
                          running->store(false);
                          report_end("Start-up driver")(fault);
                        });
}

void spawn_health_monitor(TaskPools& pools, std::shared_ptr<shell::Application> app,
                          tidewell_desktop_state_machine::MachineConfig config, std::uint16_t port,
                          AcceptanceRecorder recorder, PageCalls page) {
  auto context = make_context(std::move(app), config, port, std::move(recorder));
  context.startup_flow_running = pools.impl().startup_flow_running;
  boost::asio::co_spawn(pools.impl().io, run_health_monitor(std::move(context), std::move(page)),
                        report_end("Health monitor"));
}

}  // namespace tidewell_desktop
