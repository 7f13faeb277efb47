#include "agent/health_monitor.hpp"

#include <chrono>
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

bool startup_flow_running(const AgentTaskContext& context) {
  return context.startup_flow_running && context.startup_flow_running->load();
}

bool builtin_page_shown(const AgentTaskContext& context, const PageCalls& page) {
  try {
    return page.shows_builtin_page && page.shows_builtin_page(main_window(context));
  } catch (...) {
    return false;
  }
}

}  // namespace

boost::asio::awaitable<void> run_health_monitor(AgentTaskContext context, PageCalls page) {
  // The agent page is checked from the end of the initial delay's first interval on, as
  // before; the built-in page from the first interval, so an agent that comes up after the
  // start-up flow stopped waiting is shown within one interval of answering.
  using Clock = std::chrono::steady_clock;
  const auto agent_checks_from = Clock::now() + std::chrono::milliseconds(context.config.health_initial_delay_ms) +
                                 std::chrono::milliseconds(context.config.health_interval_ms);
  const HttpClient client = make_agent_client(context.request_time_limit);
  const std::string status_url = endpoints::agent_status_url(context.port);
  sm::StateMachine machine(context.config, sm::state::Connected{0});

  for (;;) {
    auto interval = pause_for(context.config.health_interval_ms);
    co_await std::move(interval);
    // The start-up flow shows the agent itself once it answers; the built-in page is the
    // monitor's only after the flow has ended (given up, or failed). Read before the page: a
    // flow that ends after this read has loaded its page before the page is read below.
    const bool flow_running = startup_flow_running(context);
    const bool builtin = builtin_page_shown(context, page);
    if (!builtin && Clock::now() < agent_checks_from) continue;
    if (builtin && flow_running) continue;
    auto request = client.get_succeeds(status_url);
    const bool healthy = co_await std::move(request);
    const auto shown = builtin ? sm::ShownPage::BuiltIn : sm::ShownPage::AgentUi;
    // A fault while carrying out one check must not end the monitor.
    try {
      for (const auto& action : machine.handle(sm::event::HealthChecked{healthy, shown})) {
        carry_out(action, context, page);
      }
    } catch (const std::exception& e) {
      log_fault(e.what());
    } catch (...) {
      log_fault("unknown error");
    }
  }
}

}  // namespace tidewell_desktop
