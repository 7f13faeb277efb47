#include "tidewell_desktop_state_machine/state_machine.hpp"

#include <limits>
#include <type_traits>
#include <utility>

namespace tidewell_desktop_state_machine {

namespace {
// Joins the lambdas into one callable from which std::visit picks by event type. There is no
// catch-all, so an event type without a matching lambda fails to compile.
template <class... Fs>
struct overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
overloaded(Fs...) -> overloaded<Fs...>;

template <class S>
bool in(const MachineState& s) {
  return std::holds_alternative<S>(s);
}
}  // namespace

MachineConfig builtin_machine_config(std::string service_log_place) {
  MachineConfig config;
  config.service_log_place = std::move(service_log_place);
  return config;
}

// handle() enters Connected only through here, so each connection starts with a failure count of 0
// and a single navigation.
std::vector<MachineAction> StateMachine::connect() {
  state_ = state::Connected{0};
  return {action::NavigateToAgent{}};
}

// No branch of handle() accepts an event in Failed, so only connect() leads out of it.
std::vector<MachineAction> StateMachine::fail(FailureReason reason, std::string text) {
  state_ = state::Failed{reason};
  return {action::SetStatus{std::move(text)}};
}

// The status goes first, so a caller that runs the actions in order shows the text before the
// follow-up starts.
std::vector<MachineAction> StateMachine::status_then(MachineState next, std::string text, MachineAction follow_up) {
  state_ = next;
  std::vector<MachineAction> out;
  out.reserve(2);
  out.emplace_back(action::SetStatus{std::move(text)});
  out.push_back(std::move(follow_up));
  return out;
}

std::vector<MachineAction> StateMachine::handle(MachineEvent event) {
  using namespace status_text;
  return std::visit(
      overloaded{
          [&](const event::Start& e) -> std::vector<MachineAction> {
            if (!in<state::Initial>(state_)) return {};
            if (!e.dev_spawn) {
              return status_then(state::ProbingAgent{}, kConnecting, action::WaitForAgent{config_.initial_probe});
            }
            if (e.cli_available) {
              return status_then(state::SpawningSupervisor{}, kStartingSupervisor, action::SpawnSupervisor{});
            }
            return fail(FailureReason::DevCliMissing, kDevCliMissing);
          },
          [&](const event::AgentProbed& e) -> std::vector<MachineAction> {
            if (in<state::ProbingAgent>(state_)) {
              if (e.reachable) return connect();
              state_ = state::CheckingService{};
              return {action::CheckServiceInstalled{}};
            }
            if (in<state::WaitingForService>(state_)) {
              if (e.reachable) return connect();
              return status_then(state::ServiceUnresponsive{}, kServiceUnresponsive,
                                 action::WaitForAgent{config_.unresponsive_retry});
            }
            if (in<state::ServiceUnresponsive>(state_)) {
              if (e.reachable) return connect();
              // The text set on entering this state stays on screen.
              return {action::WaitForAgent{config_.unresponsive_retry}};
            }
            if (in<state::WaitingAfterInstall>(state_)) {
              if (e.reachable) return connect();
              return fail(FailureReason::InstalledButUnresponsive,
                          kInstalledButUnresponsivePrefix + config_.service_log_place);
            }
            if (in<state::WaitingForSupervisor>(state_)) {
              if (e.reachable) return connect();
              return fail(FailureReason::SupervisorUnresponsive, kSupervisorUnresponsive);
            }
            return {};
          },
          [&](const event::ServiceChecked& e) -> std::vector<MachineAction> {
            if (!in<state::CheckingService>(state_)) return {};
            if (e.installed) {
              return status_then(state::WaitingForService{}, kWaitingForService,
                                 action::WaitForAgent{config_.service_wait});
            }
            if (e.cli_available) {
              return status_then(state::AwaitingConsent{}, kNotInstalled, action::AskInstallConsent{});
            }
            return fail(FailureReason::NotInstalledNoCli, kNotInstalledNoCli);
          },
          [&](const event::ConsentAnswered& e) -> std::vector<MachineAction> {
            if (!in<state::AwaitingConsent>(state_)) return {};
            if (e.accepted) return status_then(state::Installing{}, kInstalling, action::InstallService{});
            return fail(FailureReason::InstallDeclined, kInstallDeclined);
          },
          [&](const event::InstallFinished& e) -> std::vector<MachineAction> {
            if (!in<state::Installing>(state_)) return {};
            if (e.succeeded) {
              return status_then(state::WaitingAfterInstall{}, kWaitingForService,
                                 action::WaitForAgent{config_.service_wait});
            }
            return fail(FailureReason::InstallFailed, kInstallFailed);
          },
          [&](const event::SupervisorSpawned&) -> std::vector<MachineAction> {
            if (!in<state::SpawningSupervisor>(state_)) return {};
            return status_then(state::WaitingForSupervisor{}, kWaitingForAgent,
                               action::WaitForAgent{config_.supervisor_wait});
          },
          [&](event::SupervisorFailed& e) -> std::vector<MachineAction> {
            if (!in<state::SpawningSupervisor>(state_)) return {};
            return fail(FailureReason::SupervisorSpawnFailed, kSupervisorFailedPrefix + std::move(e.message));
          },
          [&](const event::HealthChecked& e) -> std::vector<MachineAction> {
            if (!in<state::Connected>(state_) && !in<state::Disconnected>(state_)) return {};
            if (e.page == ShownPage::BuiltIn) {
              // An agent that came up after the start-up flow stopped waiting is shown; a missing
              // one leaves the built-in page's status line, which already says what is wrong.
              if (e.healthy) return connect();
              if (in<state::Connected>(state_)) state_ = state::Connected{0};
              return {};
            }
            if (auto* connected = std::get_if<state::Connected>(&state_)) {
              if (e.healthy) {
                connected->consecutive_failures = 0;
                return {};
              }
              const std::uint32_t count = connected->consecutive_failures == std::numeric_limits<std::uint32_t>::max()
                                              ? connected->consecutive_failures
                                              : connected->consecutive_failures + 1;
              if (count >= config_.health_failure_threshold) {
                state_ = state::Disconnected{};
                return {action::ShowReconnect{}};
              }
              connected->consecutive_failures = count;
              return {};
            }
            if (in<state::Disconnected>(state_)) {
              if (e.healthy) return connect();
              return {};
            }
            return {};
          },
      },
      event);
}

}  // namespace tidewell_desktop_state_machine
