// The start-up and health state machine: events in, ordered actions out, no I/O.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tidewell_desktop_state_machine {

// How long to keep asking: interval times attempts gives the rough length of a wait, leaving out
// the time the probes themselves take.
struct ProbePolicy {
  std::uint64_t interval_ms = 0;
  std::uint32_t attempts = 0;
  friend bool operator==(const ProbePolicy&, const ProbePolicy&) = default;
};

struct MachineConfig {
  ProbePolicy initial_probe{500, 6};
  ProbePolicy service_wait{1000, 120};
  ProbePolicy unresponsive_retry{2000, 30};
  ProbePolicy supervisor_wait{500, 60};
  std::uint64_t health_initial_delay_ms = 20000;
  std::uint64_t health_interval_ms = 5000;
  std::uint32_t health_failure_threshold = 2;
  // Where a person reads why the installed service does not answer, in the platform layer's
  // words; it ends the installed-but-not-responding status.
  std::string service_log_place;
  friend bool operator==(const MachineConfig&, const MachineConfig&) = default;
};

// The timings the application ships with, and the platform layer's log place; nothing at run
// time changes them.
[[nodiscard]] MachineConfig builtin_machine_config(std::string service_log_place);

// The numbers are written out, so reordering the list leaves each reason's value as it is; a new
// reason needs a value of its own.
enum class FailureReason : std::uint8_t {
  DevCliMissing = 0,
  SupervisorSpawnFailed = 1,
  SupervisorUnresponsive = 2,
  NotInstalledNoCli = 3,
  InstallDeclined = 4,
  InstallFailed = 5,
  InstalledButUnresponsive = 6,
};

namespace state {
// Most states hold no data: the type alone is the state. Each still defines equality, because
// comparing two MachineState variants with == needs it for every alternative.
struct Initial {
  friend bool operator==(Initial, Initial) = default;
};
struct ProbingAgent {
  friend bool operator==(ProbingAgent, ProbingAgent) = default;
};
struct CheckingService {
  friend bool operator==(CheckingService, CheckingService) = default;
};
struct WaitingForService {
  friend bool operator==(WaitingForService, WaitingForService) = default;
};
struct ServiceUnresponsive {
  friend bool operator==(ServiceUnresponsive, ServiceUnresponsive) = default;
};
struct AwaitingConsent {
  friend bool operator==(AwaitingConsent, AwaitingConsent) = default;
};
struct Installing {
  friend bool operator==(Installing, Installing) = default;
};
struct WaitingAfterInstall {
  friend bool operator==(WaitingAfterInstall, WaitingAfterInstall) = default;
};
struct SpawningSupervisor {
  friend bool operator==(SpawningSupervisor, SpawningSupervisor) = default;
};
struct WaitingForSupervisor {
  friend bool operator==(WaitingForSupervisor, WaitingForSupervisor) = default;
};
// The failure count lives inside the state, so leaving Connected discards it and a newly made
// Connected starts at 0. It also takes part in equality: Connected{0} and Connected{1} are
// different states, though both have index 10.
struct Connected {
  std::uint32_t consecutive_failures = 0;
  friend bool operator==(Connected, Connected) = default;
};
struct Disconnected {
  friend bool operator==(Disconnected, Disconnected) = default;
};
struct Failed {
  // There is no default here, so name the reason when building one: an empty Failed{} would be
  // zero-initialised and read as DevCliMissing.
  FailureReason reason;
  friend bool operator==(Failed, Failed) = default;
};
}  // namespace state

// Alternatives in the documented order, so index() gives the state number.
using MachineState = std::variant<state::Initial, state::ProbingAgent, state::CheckingService, state::WaitingForService,
                                  state::ServiceUnresponsive, state::AwaitingConsent, state::Installing,
                                  state::WaitingAfterInstall, state::SpawningSupervisor, state::WaitingForSupervisor,
                                  state::Connected, state::Disconnected, state::Failed>;

// What the main window shows when a health check is made. The built-in page carries the
// start-up flow's own status line; the reconnect overlay is only for an agent page that was lost.
enum class ShownPage : std::uint8_t { AgentUi = 0, BuiltIn = 1 };

namespace event {
struct Start {
  bool dev_spawn = false;
  bool cli_available = false;
};
struct AgentProbed {
  bool reachable = false;
};
struct ServiceChecked {
  bool installed = false;
  bool cli_available = false;
};
struct ConsentAnswered {
  bool accepted = false;
};
struct InstallFinished {
  bool succeeded = false;
};
struct SupervisorSpawned {};
struct SupervisorFailed {
  std::string message;
};
struct HealthChecked {
  bool healthy = false;
  ShownPage page = ShownPage::AgentUi;
};
}  // namespace event

using MachineEvent =
    std::variant<event::Start, event::AgentProbed, event::ServiceChecked, event::ConsentAnswered,
                 event::InstallFinished, event::SupervisorSpawned, event::SupervisorFailed, event::HealthChecked>;

namespace action {
// Owns its text, because a status may be put together at run time and must outlive the call that
// made it.
struct SetStatus {
  std::string text;
  friend bool operator==(const SetStatus&, const SetStatus&) = default;
};
// Carries its own timing, so whoever performs the wait needs no access to the configuration.
// Equality covers the timing too: two waits with different policies are different actions.
struct WaitForAgent {
  ProbePolicy policy;
  friend bool operator==(const WaitForAgent&, const WaitForAgent&) = default;
};
struct CheckServiceInstalled {
  friend bool operator==(CheckServiceInstalled, CheckServiceInstalled) = default;
};
struct AskInstallConsent {
  friend bool operator==(AskInstallConsent, AskInstallConsent) = default;
};
struct InstallService {
  friend bool operator==(InstallService, InstallService) = default;
};
struct SpawnSupervisor {
  friend bool operator==(SpawnSupervisor, SpawnSupervisor) = default;
};
struct NavigateToAgent {
  friend bool operator==(NavigateToAgent, NavigateToAgent) = default;
};
struct ShowReconnect {
  friend bool operator==(ShowReconnect, ShowReconnect) = default;
};
}  // namespace action

using MachineAction =
    std::variant<action::SetStatus, action::WaitForAgent, action::CheckServiceInstalled, action::AskInstallConsent,
                 action::InstallService, action::SpawnSupervisor, action::NavigateToAgent, action::ShowReconnect>;

// Status texts shown on the splash page; the product's own words.
namespace status_text {
inline constexpr const char* kConnecting = "Connecting to Tidewell service...";
inline constexpr const char* kStartingSupervisor = "Starting supervisor (dev mode)...";
inline constexpr const char* kDevCliMissing = "tidewell CLI not found (dev spawn mode)";
inline constexpr const char* kWaitingForService = "Waiting for Tidewell service...";
inline constexpr const char* kNotInstalled = "Tidewell background service is not installed.";
inline constexpr const char* kNotInstalledNoCli =
    "Tidewell background service is not installed and the tidewell CLI was not found. Reinstall the app.";
inline constexpr const char* kServiceUnresponsive =
    "Tidewell service is not responding. Try restarting it or reinstalling the app.";
inline constexpr const char* kInstalling = "Installing Tidewell service (administrator prompt)...";
inline constexpr const char* kInstallDeclined =
    "Service install skipped. Tidewell can't run without its background service \u2014 restart the app to try again.";
inline constexpr const char* kInstallFailed = "Service install failed or was cancelled. Restart the app to try again.";
// Followed by the configuration's service_log_place.
inline constexpr const char* kInstalledButUnresponsivePrefix = "Service installed but not responding \u2014 check ";
inline constexpr const char* kWaitingForAgent = "Waiting for agent...";
inline constexpr const char* kSupervisorFailedPrefix = "Supervisor failed: ";
inline constexpr const char* kSupervisorUnresponsive = "Supervisor started but the agent is not responding.";
}  // namespace status_text

class StateMachine {
 public:
  StateMachine(MachineConfig config, MachineState initial) : state_(initial), config_(std::move(config)) {}

  // Never fails: an event that does not fit the state is ignored and yields no action.
  [[nodiscard]] std::vector<MachineAction> handle(MachineEvent event);
  [[nodiscard]] std::vector<MachineAction> connect();

  // Refers to the live member: a later call that changes the state changes what this reference
  // shows. Copy it to compare before and after.
  [[nodiscard]] const MachineState& state() const { return state_; }
  [[nodiscard]] const MachineConfig& config() const { return config_; }

 private:
  std::vector<MachineAction> fail(FailureReason reason, std::string text);
  std::vector<MachineAction> status_then(MachineState next, std::string text, MachineAction follow_up);

  MachineState state_;
  // Set by the constructor and offered only for reading, so a different timing needs a new
  // machine.
  MachineConfig config_;
};

}  // namespace tidewell_desktop_state_machine
