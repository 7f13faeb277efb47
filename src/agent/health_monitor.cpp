/*
 * Checks the agent at a fixed interval and feeds each result to a state machine, whose actions are
 * then applied to the main window's page. The machine lives outside the loop, so its state carries
 * over from check to check. Faults raised while handling a result are logged and the loop goes on.
 */
#include "agent/health_monitor.hpp"

#include <exception>
#include <string>

#include "agent/agent_probe.hpp"
#include "core/agent_endpoints.hpp"
#include "core/log.hpp"

namespace tidewell_desktop {
namespace {

namespace sm = tidewell_desktop_state_machine;

// Null without an app; the page calls accept a null window.
std::shared_ptr<shell::Window> main_window(const AgentTaskContext& context) {
  return context.app ? context.app->get_window(shell::kMainWindowLabel) : nullptr;
}

// Other kinds of action are ignored. The record follows the page call, so a call that throws
// leaves none.
void carry_out(const sm::MachineAction& action, const AgentTaskContext& context, const PageCalls& page) {
  if (std::holds_alternative<sm::action::ShowReconnect>(action)) {
    log::warn(log::kDefaultTarget, "Agent health check failed, showing reconnect UI");
    page.show_reconnect(main_window(context));
    context.recorder.record("show-reconnect-overlay");
  } else if (std::holds_alternative<sm::action::NavigateToAgent>(action)) {
    log::info(log::kDefaultTarget, "Agent recovered, reloading webview");
    page.navigate(main_window(context), context.port);
    context.recorder.record("recover-reload-agent-ui");
  }
}

void log_fault(std::string_view what) {
  log::error(log::kDefaultTarget, std::string("Agent health check fault: ").append(what));
}

}  // namespace

boost::asio::awaitable<void> run_health_monitor(AgentTaskContext context, PageCalls page) {
  // The loop pauses before it checks, so the first request comes after this delay plus one
  // interval.
  auto initial_delay = pause_for(context.config.health_initial_delay_ms);
  co_await std::move(initial_delay);
  const HttpClient client = make_agent_client(context.request_time_limit);
  const std::string status_url = endpoints::agent_status_url(context.port);
  sm::StateMachine machine(context.config, sm::state::Connected{0});

  for (;;) {
    auto interval = pause_for(context.config.health_interval_ms);
    co_await std::move(interval);
    auto request = client.get_succeeds(status_url);
    // A timeout, a refused connection and a non-2xx status all arrive here as false.
    const bool healthy = co_await std::move(request);
    // A fault while carrying out one check must not end the monitor.
    try {
      // A throw skips the remaining actions of this check.
      for (const auto& action : machine.handle(sm::event::HealthChecked{healthy})) carry_out(action, context, page);
    } catch (const std::exception& e) {
      log_fault(e.what());
    } catch (...) {
      log_fault("unknown error");
    }
  }
}

}  // namespace tidewell_desktop
