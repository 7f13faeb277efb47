#include "agent/startup_driver.hpp"

#include <deque>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "agent/agent_probe.hpp"
#include "agent/blocking_pool.hpp"
#include "agent/dev_mode.hpp"
#include "core/agent_endpoints.hpp"
#include "core/log.hpp"
#include "core/process.hpp"

namespace tidewell_desktop {
namespace {

namespace sm = tidewell_desktop_state_machine;
using boost::asio::awaitable;
using Outcome = std::optional<sm::MachineEvent>;

class StartupDriver {
 public:
  StartupDriver(AgentTaskContext context, std::optional<std::filesystem::path> helper, BlockingPool& blocking_pool,
                ServiceCalls services, PageCalls page)
      : context_(std::move(context)),
        helper_(std::move(helper)),
        blocking_pool_(blocking_pool),
        services_(std::move(services)),
        page_(std::move(page)),
        // Kept for the whole task: a window created later is never picked up.
        window_(context_.app ? context_.app->get_window(shell::kMainWindowLabel) : nullptr),
        client_(make_agent_client(context_.request_time_limit)),
        status_url_(endpoints::agent_status_url(context_.port)),
        machine_(context_.config, sm::state::Initial{}) {}

  awaitable<void> run() {
    const sm::event::Start start{.dev_spawn = dev_spawn_requested(), .cli_available = helper_.has_value()};
    std::deque<sm::MachineAction> pending;
    enqueue(pending, machine_.handle(start));
    while (!pending.empty()) {
      sm::MachineAction action = std::move(pending.front());
      pending.pop_front();
      auto step = carry_out(action);
      Outcome outcome = co_await std::move(step);
      if (outcome) enqueue(pending, machine_.handle(std::move(*outcome)));
    }
  }

 private:
  static void enqueue(std::deque<sm::MachineAction>& pending, std::vector<sm::MachineAction> actions) {
    for (auto& action : actions) pending.push_back(std::move(action));
  }

  // One overload per action: an action without one does not compile.
  awaitable<Outcome> carry_out(const sm::MachineAction& action) {
    return std::visit([this](const auto& step) { return carry_out_one(step); }, action);
  }

  awaitable<Outcome> carry_out_one(sm::action::SetStatus status) {
    page_.set_status(window_, status.text);
    context_.recorder.record("status-updated");
    co_return std::nullopt;
  }

  awaitable<Outcome> carry_out_one(sm::action::WaitForAgent wait) {
    auto probe = probe_agent(client_, status_url_, wait.policy.attempts, wait.policy.interval_ms);
    const bool reachable = co_await std::move(probe);
    co_return sm::event::AgentProbed{reachable};
  }

  awaitable<Outcome> carry_out_one(sm::action::CheckServiceInstalled /*unused*/) {
    auto check = await_blocking(blocking_pool_, services_.check_installed);
    const bool installed = co_await std::move(check);
    co_return sm::event::ServiceChecked{.installed = installed, .cli_available = helper_.has_value()};
  }

  awaitable<Outcome> carry_out_one(sm::action::AskInstallConsent /*unused*/) {
    auto ask = await_blocking(blocking_pool_, services_.ask_install_consent);
    const bool accepted = co_await std::move(ask);
    co_return sm::event::ConsentAnswered{accepted};
  }

  awaitable<Outcome> carry_out_one(sm::action::InstallService /*unused*/) {
    if (!helper_) co_return sm::event::InstallFinished{false};
    auto installing =
        await_blocking(blocking_pool_, [install = services_.install, helper = *helper_] { return install(helper); });
    const bool succeeded = co_await std::move(installing);
    co_return sm::event::InstallFinished{succeeded};
  }

  awaitable<Outcome> carry_out_one(sm::action::SpawnSupervisor /*unused*/) { co_return start_supervisor(); }

  awaitable<Outcome> carry_out_one(sm::action::NavigateToAgent /*unused*/) {
    page_.navigate(window_, context_.port);
    context_.recorder.record("navigate-agent-ui");
    co_return std::nullopt;
  }

  // The start-up machine never asks for it. A member like the others, so that the visit keeps
  // one overload set.
  // NOLINTNEXTLINE(readability-convert-member-functions-to-static)
  awaitable<Outcome> carry_out_one(sm::action::ShowReconnect /*unused*/) { co_return std::nullopt; }

  // Turns every result, exceptions included, into an event. An exception let through would end the
  // whole start-up task instead of reaching the machine as a failure with a message.
  sm::MachineEvent start_supervisor() {
    if (!helper_) return sm::event::SupervisorFailed{"tidewell CLI not found"};
    log::info(log::kDefaultTarget, "Dev spawn: " + process::lossy_utf8(helper_->native()) + " service run");
    // A starting value is needed because the assignment happens inside the try block.
    Result<void> started = make_error("supervisor start did not run");
    try {
      started = services_.start_supervisor(*helper_);
    } catch (const std::exception& e) {
      started = make_error(e.what());
    } catch (...) {
      started = make_error("unknown error");
    }
    if (started) return sm::event::SupervisorSpawned{};
    return sm::event::SupervisorFailed{started.error().message};
  }

  // Members are initialised in this order; window_, client_, status_url_ and machine_ read
  // context_, so it must stay first.
  AgentTaskContext context_;
  std::optional<std::filesystem::path> helper_;
  BlockingPool& blocking_pool_;
  ServiceCalls services_;
  PageCalls page_;
  std::shared_ptr<shell::Window> window_;
  HttpClient client_;
  std::string status_url_;
  sm::StateMachine machine_;
};

}  // namespace

awaitable<void> run_startup_driver(AgentTaskContext context, std::optional<std::filesystem::path> helper,
                                   BlockingPool& blocking_pool, PageCalls page, ServiceCalls services) {
  try {
    // Built inside the try so that a throwing constructor is logged too. As a local of this
    // coroutine the driver outlives the steps awaited below.
    StartupDriver driver(std::move(context), std::move(helper), blocking_pool, std::move(services), std::move(page));
    auto steps = driver.run();
    co_await std::move(steps);
  } catch (const std::exception& e) {
    log::error(log::kDefaultTarget, std::string("Start-up driver stopped: ") + e.what());
  } catch (...) {
    log::error(log::kDefaultTarget, "Start-up driver stopped: unknown error");
  }
}

}  // namespace tidewell_desktop
