/*
 * Checks the start-up and health-check state machine as a pure function of state and event. A test
 * builds a StateMachine directly in a chosen state, passes an event to handle(), and compares the
 * returned action list and the state left behind; no test here carries an action out. One table
 * lists the handled pairs, and a sweep over sample states and events checks that the remaining
 * pairs change nothing. The samples, the predicate for handled pairs and the expected counts are
 * kept by hand, so a new transition has to be entered in each of them.
 */
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tidewell_desktop_state_machine/state_machine.hpp"

namespace tidewell_desktop_state_machine {

// Readable failure messages for states and actions.
void PrintTo(const MachineState& s, std::ostream* os) {
  // The position in this list is the variant index, so the names must stay in the order of the
  // alternatives in MachineState. A state whose index is past the end makes at() throw instead of
  // printing a wrong name.
  static constexpr std::array<const char*, 13> kNames = {"Initial",
                                                         "ProbingAgent",
                                                         "CheckingService",
                                                         "WaitingForService",
                                                         "ServiceUnresponsive",
                                                         "AwaitingConsent",
                                                         "Installing",
                                                         "WaitingAfterInstall",
                                                         "SpawningSupervisor",
                                                         "WaitingForSupervisor",
                                                         "Connected",
                                                         "Disconnected",
                                                         "Failed"};
  *os << kNames.at(s.index());
  // Two states show their data, since the index alone would make unequal values look alike:
  // Connected with one failure prints as Connected{1}, and Failed prints the number of its reason,
  // such as Failed{6} for InstalledButUnresponsive.
  if (const auto* c = std::get_if<state::Connected>(&s)) *os << "{" << c->consecutive_failures << "}";
  if (const auto* f = std::get_if<state::Failed>(&s)) *os << "{" << static_cast<int>(f->reason) << "}";
}

// Works like the overload for states: the name is looked up by variant index, so the list has to
// follow the order of the alternatives in MachineAction.
void PrintTo(const MachineAction& a, std::ostream* os) {
  static constexpr std::array<const char*, 8> kNames = {"SetStatus",         "WaitForAgent",   "CheckServiceInstalled",
                                                        "AskInstallConsent", "InstallService", "SpawnSupervisor",
                                                        "NavigateToAgent",   "ShowReconnect"};
  *os << kNames.at(a.index());
  // The text is put in quotes so that a trailing space in it can be seen in a failure message.
  if (const auto* s = std::get_if<action::SetStatus>(&a)) *os << "(\"" << s->text << "\")";
  // With the test policies below, a wait after the service check prints as WaitForAgent(22 ms, 2),
  // which tells at once which policy was used.
  if (const auto* w = std::get_if<action::WaitForAgent>(&a)) {
    *os << "(" << w->policy.interval_ms << " ms, " << w->policy.attempts << ")";
  }
}

}  // namespace tidewell_desktop_state_machine

namespace {

using namespace tidewell_desktop_state_machine;
using Actions = std::vector<MachineAction>;

// Where a layer says the service writes its log; the installed-but-not-responding text ends
// with it. Each layer's own place is tested with the layer.
constexpr const char* kLogPlace = "/var/log/tidewell-test/supervisor.log";

// Every policy differs from the others in both fields, so a mixed-up policy shows.
MachineConfig distinct_config() {
  // Starting from the built-in configuration keeps the fields that are not overwritten here, among
  // them the log place that the installed-but-not-responding row expects.
  MachineConfig c = builtin_machine_config(kLogPlace);
  c.initial_probe = {11, 1};
  c.service_wait = {22, 2};
  c.unresponsive_retry = {33, 3};
  c.supervisor_wait = {44, 4};
  c.health_initial_delay_ms = 55;
  c.health_interval_ms = 66;
  // The health rows of the table depend on this value: with a threshold of 2, one failure from
  // Connected{0} gives Connected{1}, and one more gives Disconnected.
  c.health_failure_threshold = 2;
  return c;
}

// Shared by most tests and constant, so no test can disturb another through it. Tests that need
// another threshold change a copy.
const MachineConfig kConfig = distinct_config();

// These two helpers keep the expected lists short; the results convert to MachineAction when they
// are placed in an Actions list.
action::SetStatus status(std::string text) { return action::SetStatus{std::move(text)}; }
action::WaitForAgent wait_for(ProbePolicy policy) { return action::WaitForAgent{policy}; }

// One step of the machine: handling `event` in state `from` must leave `to` and return exactly
// `actions`. Vectors compare element by element, so the order of the actions counts as well, for
// example the status text before the wait.
struct Row {
  const char* name;
  MachineState from;
  MachineEvent event;
  MachineState to;
  Actions actions;
};

// The whole transition table; the texts are written out here on purpose rather than taken
// from the header, so a changed word in the product text shows up.
std::vector<Row> transition_table() {
  // Naming the reason in each failing row makes the test tell apart failures that all end in the
  // same kind of state.
  const auto fail = [](FailureReason r) { return state::Failed{r}; };
  return {
      {"start probes",
       state::Initial{},
       event::Start{false, false},
       state::ProbingAgent{},
       {status("Connecting to Tidewell service..."), wait_for(kConfig.initial_probe)}},
      {"start probes whatever cli says",
       state::Initial{},
       event::Start{false, true},
       state::ProbingAgent{},
       {status("Connecting to Tidewell service..."), wait_for(kConfig.initial_probe)}},
      {"start dev spawn with cli",
       state::Initial{},
       event::Start{true, true},
       state::SpawningSupervisor{},
       {status("Starting supervisor (dev mode)..."), action::SpawnSupervisor{}}},
      {"start dev spawn without cli",
       state::Initial{},
       event::Start{true, false},
       fail(FailureReason::DevCliMissing),
       {status("tidewell CLI not found (dev spawn mode)")}},

      {"probe finds agent",
       state::ProbingAgent{},
       event::AgentProbed{true},
       state::Connected{0},
       {action::NavigateToAgent{}}},
      {"probe finds nothing",
       state::ProbingAgent{},
       event::AgentProbed{false},
       state::CheckingService{},
       {action::CheckServiceInstalled{}}},

      {"service installed",
       state::CheckingService{},
       event::ServiceChecked{true, false},
       state::WaitingForService{},
       {status("Waiting for Tidewell service..."), wait_for(kConfig.service_wait)}},
      {"service installed whatever cli says",
       state::CheckingService{},
       event::ServiceChecked{true, true},
       state::WaitingForService{},
       {status("Waiting for Tidewell service..."), wait_for(kConfig.service_wait)}},
      {"service missing, cli known",
       state::CheckingService{},
       event::ServiceChecked{false, true},
       state::AwaitingConsent{},
       {status("Tidewell background service is not installed."), action::AskInstallConsent{}}},
      {"service missing, no cli",
       state::CheckingService{},
       event::ServiceChecked{false, false},
       fail(FailureReason::NotInstalledNoCli),
       {status("Tidewell background service is not installed and the tidewell CLI was not found. "
               "Reinstall the app.")}},

      {"service answers",
       state::WaitingForService{},
       event::AgentProbed{true},
       state::Connected{0},
       {action::NavigateToAgent{}}},
      {"service silent",
       state::WaitingForService{},
       event::AgentProbed{false},
       state::ServiceUnresponsive{},
       {status("Tidewell service is not responding. Try restarting it or reinstalling the app."),
        wait_for(kConfig.unresponsive_retry)}},

      {"unresponsive service answers",
       state::ServiceUnresponsive{},
       event::AgentProbed{true},
       state::Connected{0},
       {action::NavigateToAgent{}}},
      {"unresponsive service still silent",
       state::ServiceUnresponsive{},
       event::AgentProbed{false},
       state::ServiceUnresponsive{},
       {wait_for(kConfig.unresponsive_retry)}},

      {"consent given",
       state::AwaitingConsent{},
       event::ConsentAnswered{true},
       state::Installing{},
       {status("Installing Tidewell service (administrator prompt)..."), action::InstallService{}}},
      {"consent declined",
       state::AwaitingConsent{},
       event::ConsentAnswered{false},
       fail(FailureReason::InstallDeclined),
       {status("Service install skipped. Tidewell can't run without its background service \xE2\x80\x94 "
               "restart the app to try again.")}},

      {"install succeeded",
       state::Installing{},
       event::InstallFinished{true},
       state::WaitingAfterInstall{},
       {status("Waiting for Tidewell service..."), wait_for(kConfig.service_wait)}},
      {"install failed",
       state::Installing{},
       event::InstallFinished{false},
       fail(FailureReason::InstallFailed),
       {status("Service install failed or was cancelled. Restart the app to try again.")}},

      {"installed agent answers",
       state::WaitingAfterInstall{},
       event::AgentProbed{true},
       state::Connected{0},
       {action::NavigateToAgent{}}},
      {"installed agent silent",
       state::WaitingAfterInstall{},
       event::AgentProbed{false},
       fail(FailureReason::InstalledButUnresponsive),
       {status("Service installed but not responding \xE2\x80\x94 check "
               "/var/log/tidewell-test/supervisor.log")}},

      {"supervisor spawned",
       state::SpawningSupervisor{},
       event::SupervisorSpawned{},
       state::WaitingForSupervisor{},
       {status("Waiting for agent..."), wait_for(kConfig.supervisor_wait)}},
      {"supervisor failed",
       state::SpawningSupervisor{},
       event::SupervisorFailed{"No such file (os error 2)"},
       fail(FailureReason::SupervisorSpawnFailed),
       {status("Supervisor failed: No such file (os error 2)")}},
      {"supervisor failed, empty message",
       state::SpawningSupervisor{},
       event::SupervisorFailed{""},
       fail(FailureReason::SupervisorSpawnFailed),
       {status("Supervisor failed: ")}},

      {"supervised agent answers",
       state::WaitingForSupervisor{},
       event::AgentProbed{true},
       state::Connected{0},
       {action::NavigateToAgent{}}},
      {"supervised agent silent",
       state::WaitingForSupervisor{},
       event::AgentProbed{false},
       fail(FailureReason::SupervisorUnresponsive),
       {status("Supervisor started but the agent is not responding.")}},

      {"healthy resets count", state::Connected{1}, event::HealthChecked{true}, state::Connected{0}, {}},
      {"healthy at zero", state::Connected{0}, event::HealthChecked{true}, state::Connected{0}, {}},
      {"failure below threshold", state::Connected{0}, event::HealthChecked{false}, state::Connected{1}, {}},
      {"failure reaching threshold",
       state::Connected{1},
       event::HealthChecked{false},
       state::Disconnected{},
       {action::ShowReconnect{}}},
      {"failure past threshold",
       state::Connected{7},
       event::HealthChecked{false},
       state::Disconnected{},
       {action::ShowReconnect{}}},

      {"agent back",
       state::Disconnected{},
       event::HealthChecked{true},
       state::Connected{0},
       {action::NavigateToAgent{}}},
      {"agent still gone", state::Disconnected{}, event::HealthChecked{false}, state::Disconnected{}, {}},

      // The built-in page: an answering agent is loaded, a missing one shows no overlay.
      {"late agent on the built-in page",
       state::Connected{0},
       event::HealthChecked{true, ShownPage::BuiltIn},
       state::Connected{0},
       {action::NavigateToAgent{}}},
      {"late agent after failures on the built-in page",
       state::Connected{1},
       event::HealthChecked{true, ShownPage::BuiltIn},
       state::Connected{0},
       {action::NavigateToAgent{}}},
      {"no agent on the built-in page",
       state::Connected{0},
       event::HealthChecked{false, ShownPage::BuiltIn},
       state::Connected{0},
       {}},
      {"no agent on the built-in page past the threshold",
       state::Connected{7},
       event::HealthChecked{false, ShownPage::BuiltIn},
       state::Connected{0},
       {}},
      {"agent back while the built-in page is shown",
       state::Disconnected{},
       event::HealthChecked{true, ShownPage::BuiltIn},
       state::Connected{0},
       {action::NavigateToAgent{}}},
      {"agent still gone while the built-in page is shown",
       state::Disconnected{},
       event::HealthChecked{false, ShownPage::BuiltIn},
       state::Disconnected{},
       {}},
  };
}

// Each row gets a fresh machine placed straight into its starting state, so the rows do not depend
// on their order, and one failing row does not affect the next.
TEST(StateMachine, TransitionTable) {
  for (auto& row : transition_table()) {
    // Adds the row's name to any failure below; without it, the shared EXPECT lines would not tell
    // which transition broke.
    SCOPED_TRACE(row.name);
    StateMachine machine(kConfig, row.from);
    // The event can be moved out because the table is built anew for this test and the row's event
    // is not read again.
    const Actions actions = machine.handle(std::move(row.event));
    EXPECT_EQ(machine.state(), row.to);
    EXPECT_EQ(actions, row.actions);
    // Handling an event must leave the configuration as it was, since later transitions of the
    // same machine read their policies from it.
    EXPECT_EQ(machine.config(), kConfig);
  }
}

// One sample of every state (with a few data values) and of every event (with every flag value).
std::vector<MachineState> all_states() {
  // Connected appears three times because its count matters: zero, one failure, and the largest
  // value, where adding one more would wrap.
  std::vector<MachineState> states = {state::Initial{},
                                      state::ProbingAgent{},
                                      state::CheckingService{},
                                      state::WaitingForService{},
                                      state::ServiceUnresponsive{},
                                      state::AwaitingConsent{},
                                      state::Installing{},
                                      state::WaitingAfterInstall{},
                                      state::SpawningSupervisor{},
                                      state::WaitingForSupervisor{},
                                      state::Connected{0},
                                      state::Connected{1},
                                      state::Connected{std::numeric_limits<std::uint32_t>::max()},
                                      state::Disconnected{}};
  // Covers the reasons numbered 0 to 6, which gives seven Failed samples and 14 + 7 = 21 states in
  // total. A reason added after 6 needs a higher bound here and a new total in the sweep.
  for (std::uint8_t r = 0; r <= 6; ++r) states.emplace_back(state::Failed{static_cast<FailureReason>(r)});
  return states;
}

// The four flag pairs give 4 x 2 = 8 events, the single flags 2 x 5 = 10, and the last three make
// 21. The sweep below states this total, so a new sample changes it.
std::vector<MachineEvent> all_events() {
  std::vector<MachineEvent> events;
  for (const bool a : {false, true}) {
    for (const bool b : {false, true}) {
      events.emplace_back(event::Start{a, b});
      events.emplace_back(event::ServiceChecked{a, b});
    }
    events.emplace_back(event::AgentProbed{a});
    events.emplace_back(event::ConsentAnswered{a});
    events.emplace_back(event::InstallFinished{a});
    events.emplace_back(event::HealthChecked{a});
    // The page shown is part of the event, so health checks are sampled for the built-in page as
    // well as with the default page.
    events.emplace_back(event::HealthChecked{a, ShownPage::BuiltIn});
  }
  events.emplace_back(event::SupervisorSpawned{});
  events.emplace_back(event::SupervisorFailed{"boom"});
  events.emplace_back(event::SupervisorFailed{""});
  return events;
}

// The (state, event) pairs of the transition table, by variant index.
bool handled(const MachineState& s, const MachineEvent& e) {
  // The arguments serve only to name types; their values are not looked at. Connected with the
  // largest count is therefore matched in the same way as Connected{0}, and so is any event
  // whatever its flags.
  const auto is = [&](auto state_tag, auto event_tag) {
    return std::holds_alternative<decltype(state_tag)>(s) && std::holds_alternative<decltype(event_tag)>(e);
  };
  using namespace state;
  using namespace event;
  // Must list the same pairs as the transition table. In samples, the pairs come to 4 for Start,
  // 10 for the five probing states, 4 for ServiceChecked, 2 for consent, 2 for install, 3 for the
  // supervisor results, 12 for Connected (3 states x 4 health events) and 4 for Disconnected, 41
  // together.
  return is(Initial{}, Start{}) || is(ProbingAgent{}, AgentProbed{}) || is(CheckingService{}, ServiceChecked{}) ||
         is(WaitingForService{}, AgentProbed{}) || is(ServiceUnresponsive{}, AgentProbed{}) ||
         is(AwaitingConsent{}, ConsentAnswered{}) || is(Installing{}, InstallFinished{}) ||
         is(WaitingAfterInstall{}, AgentProbed{}) || is(SpawningSupervisor{}, SupervisorSpawned{}) ||
         is(SpawningSupervisor{}, SupervisorFailed{}) || is(WaitingForSupervisor{}, AgentProbed{}) ||
         is(Connected{}, HealthChecked{}) || is(Disconnected{}, HealthChecked{});
}

// Crosses all state samples with all event samples and skips the handled pairs; for the rest,
// handle() must return no actions and leave the state equal to the one it started from, data
// included.
TEST(StateMachine, EveryOtherPairIsIgnored) {
  // Counting the pairs guards the test itself: if handled() matched too much, the loop would
  // silently check less and still pass.
  int ignored = 0;
  for (const auto& from : all_states()) {
    for (const auto& ev : all_events()) {
      if (handled(from, ev)) continue;
      ++ignored;
      // Events have no printer here, so the trace gives the state by name and the event by its
      // variant index.
      std::ostringstream trace;
      PrintTo(from, &trace);
      trace << " with event #" << ev.index();
      SCOPED_TRACE(trace.str());
      StateMachine machine(kConfig, from);
      EXPECT_TRUE(machine.handle(ev).empty());
      EXPECT_EQ(machine.state(), from);
    }
  }
  // 21 state samples x 21 event samples, less the 41 sample pairs the table handles.
  EXPECT_EQ(ignored, 21 * 21 - 41);
}

// Starts close to the largest 32-bit count and sends one failed check, with the threshold set to
// that same largest value so that only the very end of the range can reach it.
TEST(StateMachine, FailureCountSaturatesInsteadOfWrapping) {
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  struct Case {
    std::uint32_t threshold;
    std::uint32_t count;
    MachineState to;
    Actions actions;
  };
  // In the second case the count goes from kMax - 1 to kMax, which reaches the threshold. In the
  // third it goes from kMax - 2 to kMax - 1, one short of it, so the machine stays connected and
  // returns no action.
  const std::vector<Case> cases = {
      // A wrapped count of 0 would stay below the threshold and keep the machine connected.
      {kMax, kMax, state::Disconnected{}, {action::ShowReconnect{}}},
      {kMax, kMax - 1, state::Disconnected{}, {action::ShowReconnect{}}},
      {kMax, kMax - 2, state::Connected{kMax - 1}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    // Only the threshold of the copy changes; the shared configuration keeps its 2 for the other
    // tests.
    MachineConfig config = kConfig;
    config.health_failure_threshold = c.threshold;
    StateMachine machine(config, state::Connected{c.count});
    EXPECT_EQ(machine.handle(event::HealthChecked{false}), c.actions);
    EXPECT_EQ(machine.state(), c.to);
  }
}

// The failed check is counted before the comparison, so a threshold of 0 acts like 1: the count
// becomes 1, which reaches both. With 2 or 3 the same check only leaves Connected{1}.
TEST(StateMachine, ThresholdEdges) {
  struct Case {
    std::uint32_t threshold;
    MachineState to;
    Actions actions;
  };
  // The first failed check from a fresh connection.
  const std::vector<Case> cases = {
      {0, state::Disconnected{}, {action::ShowReconnect{}}},
      {1, state::Disconnected{}, {action::ShowReconnect{}}},
      {2, state::Connected{1}, {}},
      {3, state::Connected{1}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.threshold);
    MachineConfig config = kConfig;
    config.health_failure_threshold = c.threshold;
    StateMachine machine(config, state::Connected{0});
    EXPECT_EQ(machine.handle(event::HealthChecked{false}), c.actions);
    EXPECT_EQ(machine.state(), c.to);
  }
}

// Unlike the table, this runs one machine through all the steps, so each expected state is also
// the start of the next step. It uses the built-in configuration and so depends on its threshold
// being 2.
TEST(StateMachine, HealthSequenceWithThresholdTwo) {
  StateMachine machine(builtin_machine_config(kLogPlace), state::Connected{0});
  struct Step {
    bool healthy;
    MachineState to;
    Actions actions;
  };
  // A healthy check between two failures sets the count back to 0, so only failures in a row add
  // up. Once disconnected, further failures return nothing, which keeps the reconnect action from
  // being repeated. After the agent returns, counting starts at 0 again, so the last failure gives
  // Connected{1}.
  const std::vector<Step> steps = {
      {false, state::Connected{1}, {}},
      {true, state::Connected{0}, {}},
      {false, state::Connected{1}, {}},
      {false, state::Disconnected{}, {action::ShowReconnect{}}},
      {false, state::Disconnected{}, {}},
      {false, state::Disconnected{}, {}},
      {true, state::Connected{0}, {action::NavigateToAgent{}}},
      {false, state::Connected{1}, {}},
  };
  int n = 0;
  for (const auto& step : steps) {
    // The trace number is the position of the step counted from 1, which tells apart steps that
    // look the same, such as the two silent ones while disconnected.
    SCOPED_TRACE(++n);
    EXPECT_EQ(machine.handle(event::HealthChecked{step.healthy}), step.actions);
    EXPECT_EQ(machine.state(), step.to);
  }
}

// Start is accepted only in Initial. The four flag pairs take the machine to ProbingAgent,
// SpawningSupervisor or Failed, and from each of these a further Start must be ignored.
TEST(StateMachine, SecondStartDoesNothing) {
  for (const bool dev_spawn : {false, true}) {
    for (const bool cli : {false, true}) {
      StateMachine machine(kConfig, state::Initial{});
      (void)machine.handle(event::Start{dev_spawn, cli});
      // The state is copied so that it can be compared after the later calls have had their chance
      // to change it.
      const MachineState after_first = machine.state();
      // Both launch modes are tried, since either one would show up as new actions or another
      // state if Start were taken again.
      EXPECT_TRUE(machine.handle(event::Start{false, false}).empty());
      EXPECT_TRUE(machine.handle(event::Start{true, true}).empty());
      EXPECT_EQ(machine.state(), after_first);
    }
  }
}

// Entering ServiceUnresponsive returns the status text and a wait; each later silent probe returns
// the wait alone, so the text is set once and stays.
TEST(StateMachine, UnresponsiveServiceKeepsItsTextWhileRetrying) {
  StateMachine machine(kConfig, state::WaitingForService{});
  const Actions entering = machine.handle(event::AgentProbed{false});
  // The exact entries are checked by the table; here two actions are enough to show that the text
  // came with the first one.
  ASSERT_EQ(entering.size(), 2U);
  // No number of silent probes ends this state: it has no failure of its own and is left when a
  // probe succeeds.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(machine.handle(event::AgentProbed{false}), (Actions{wait_for(kConfig.unresponsive_retry)}));
    EXPECT_EQ(machine.state(), MachineState{state::ServiceUnresponsive{}});
  }
  EXPECT_EQ(machine.handle(event::AgentProbed{true}), (Actions{action::NavigateToAgent{}}));
}

// connect() is not an event and does not depend on the current state: it works even from Failed,
// where events are ignored, and from Connected, where it also sets the failure count back to 0.
TEST(StateMachine, ConnectFromAnyStateNavigatesOnce) {
  for (const auto& from : all_states()) {
    StateMachine machine(kConfig, from);
    EXPECT_EQ(machine.connect(), (Actions{action::NavigateToAgent{}}));
    EXPECT_EQ(machine.state(), MachineState{state::Connected{0}});
  }
}

// Follows a first launch without the service on a single machine, which shows that the separate
// rows of the table join into one path from Initial to Connected.
TEST(StateMachine, InstallFlowFromLaunchToAgent) {
  StateMachine machine(builtin_machine_config(kLogPlace), state::Initial{});
  // Only the number of actions is compared here. Steps with 2 return a status text plus something
  // to do, while those with 1 return just the service check or the navigation.
  const std::vector<std::pair<MachineEvent, std::size_t>> flow = {
      {event::Start{false, true}, 2},    {event::AgentProbed{false}, 1},    {event::ServiceChecked{false, true}, 2},
      {event::ConsentAnswered{true}, 2}, {event::InstallFinished{true}, 2}, {event::AgentProbed{true}, 1},
  };
  for (const auto& [ev, count] : flow) EXPECT_EQ(machine.handle(ev).size(), count);
  EXPECT_EQ(machine.state(), MachineState{state::Connected{0}});
  // The start-up machine has nothing more to say once it has navigated.
  EXPECT_TRUE(machine.handle(event::AgentProbed{true}).empty());
}

// Pins the product's own values, which the other tests mostly replace. Interval times attempts
// gives 3 seconds for the first probe, 2 minutes for the service, 1 minute for each retry round
// and 30 seconds for the supervisor.
TEST(StateMachine, BuiltInConfig) {
  const MachineConfig c = builtin_machine_config("its journal");
  EXPECT_EQ(c.initial_probe, (ProbePolicy{500, 6}));
  EXPECT_EQ(c.service_wait, (ProbePolicy{1000, 120}));
  EXPECT_EQ(c.unresponsive_retry, (ProbePolicy{2000, 30}));
  EXPECT_EQ(c.supervisor_wait, (ProbePolicy{500, 60}));
  EXPECT_EQ(c.health_initial_delay_ms, 20000U);
  EXPECT_EQ(c.health_interval_ms, 5000U);
  EXPECT_EQ(c.health_failure_threshold, 2U);
  // The log place is the one value that comes from the caller, and it must be stored unchanged.
  EXPECT_EQ(c.service_log_place, "its journal");
}

// The layer's place ends the text as it is given, whatever it says.
TEST(StateMachine, InstalledButUnresponsiveNamesTheConfiguredLogPlace) {
  // The loop variable is a std::string, so each literal is converted and can be joined to the
  // expected text with a plain +.
  for (const std::string place : {"its journal (journalctl -u tidewell-agent.service)", ""}) {
    SCOPED_TRACE(place);
    StateMachine machine(builtin_machine_config(place), state::WaitingAfterInstall{});
    EXPECT_EQ(machine.handle(event::AgentProbed{false}),
              (Actions{status("Service installed but not responding \xE2\x80\x94 check " + place)}));
    EXPECT_EQ(machine.state(), MachineState{state::Failed{FailureReason::InstalledButUnresponsive}});
  }
}

// The numbers are relied on elsewhere: the name lists in PrintTo are read by variant index, and
// all_states() makes its Failed samples by casting 0 to 6. Moving a state or a reason breaks this
// test first.
TEST(StateMachine, StateAndReasonNumbering) {
  EXPECT_EQ(MachineState{state::Initial{}}.index(), 0U);
  EXPECT_EQ(MachineState{state::SpawningSupervisor{}}.index(), 8U);
  EXPECT_EQ(MachineState{state::Connected{}}.index(), 10U);
  EXPECT_EQ(MachineState{state::Failed{}}.index(), 12U);
  EXPECT_EQ(static_cast<int>(FailureReason::DevCliMissing), 0);
  EXPECT_EQ(static_cast<int>(FailureReason::NotInstalledNoCli), 3);
  EXPECT_EQ(static_cast<int>(FailureReason::InstalledButUnresponsive), 6);
}

}  // namespace
