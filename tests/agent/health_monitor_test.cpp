// The health task on the real task pools against a real agent server flipped between healthy
// and failing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "agent/health_monitor.hpp"
#include "agent/task_pools.hpp"
#include "app/page_scripts.hpp"
#include "support/in_memory_shell.hpp"
#include "support/test_http_server.hpp"
#include "task_harness.hpp"

namespace tidewell_desktop::testing {
namespace {

using namespace std::chrono_literals;
namespace sm = tidewell_desktop_state_machine;

// Spelled out here instead of taken from the monitor, so a change of wording there makes these
// tests fail.
constexpr const char* kOverlayLog = "Agent health check failed, showing reconnect UI";
constexpr const char* kRecoveryLog = "Agent recovered, reloading webview";

class HealthMonitor : public ::testing::Test {
 protected:
  // The real overlay call; navigation is recorded instead.
  HealthMonitor() {
    page_.navigate = [this](const std::shared_ptr<shell::Window>& window, std::uint16_t port) {
      std::lock_guard lock(mutex_);
      navigations_.emplace_back(window.get(), port);
      // The window now shows the agent's address, as a real load would make it.
      if (window.get() == window_.get()) window_->set_url(agent_ui_url(port));
    };
  }

  void start(std::uint64_t initial_delay_ms = 10, std::uint64_t interval_ms = 10) {
    AgentTaskContext context;
    context.app = app_;
    context.config.health_initial_delay_ms = initial_delay_ms;
    context.config.health_interval_ms = interval_ms;
    context.port = agent_.port();
    context.recorder = recorder_.recorder();
    context.startup_flow_running = startup_flow_running_;
    start_detached(pools_, run_health_monitor(std::move(context), page_));
  }

  [[nodiscard]] std::vector<std::pair<const shell::Window*, std::uint16_t>> navigations() const {
    std::lock_guard lock(mutex_);
    return navigations_;
  }
  [[nodiscard]] std::size_t events(const std::string& name) const {
    const auto all = recorder_.events();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), name));
  }
  // Counts only evaluations whose script equals reconnect_script() exactly; another script sent to
  // the page would not be counted.
  [[nodiscard]] std::size_t overlays_evaluated() const {
    const auto calls = window_->page_calls();
    return static_cast<std::size_t>(
        std::count(calls.begin(), calls.end(), WindowCall{WindowCall::Kind::Eval, reconnect_script()}));
  }
  // Lets `checks` more health requests reach the server.
  void let_checks_pass(std::size_t checks) {
    // The target is relative to the count at the moment of the call. A failed ASSERT leaves only
    // this helper: the test is marked failed but carries on with its next line.
    ASSERT_TRUE(agent_.wait_for_requests(agent_.request_count() + checks, 30s));
  }

  LogCapture log_;
  TestHttpServer agent_{Reply::answer(200)};
  std::shared_ptr<std::atomic<bool>> startup_flow_running_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<InMemoryWindow> window_ = std::make_shared<InMemoryWindow>();
  std::shared_ptr<InMemoryApplication> app_ = std::make_shared<InMemoryApplication>(window_);
  RecorderFile recorder_;
  PageCalls page_ = page_calls();
  mutable std::mutex mutex_;
  std::vector<std::pair<const shell::Window*, std::uint16_t>> navigations_;
  TaskPools pools_;  // declared last: stops first
};

// Each cycle is one loss and one recovery. After each change the test lets four more checks
// through, which at 10 ms apart would expose an action repeated per check instead of per change.
TEST_F(HealthMonitor, OneOverlayPerLossAndOneReloadPerRecovery) {
  start();
  let_checks_pass(3);
  EXPECT_EQ(recorder_.events(), std::vector<std::string>{}) << "a healthy agent changes nothing";

  for (std::size_t cycle = 1; cycle <= 3; ++cycle) {
    agent_.reply_with(Reply::answer(503));
    // Waits for the exact count, so the second cycle needs a second overlay and is not satisfied
    // by the one left from the first.
    ASSERT_TRUE(eventually([&] { return events("show-reconnect-overlay") == cycle; })) << cycle;
    let_checks_pass(4);  // still failing: nothing more may happen
    EXPECT_EQ(events("show-reconnect-overlay"), cycle);
    EXPECT_EQ(overlays_evaluated(), cycle);
    EXPECT_EQ(log_.count(kOverlayLog), cycle);
    // The current loss has not been recovered yet: in cycle 3 only the two earlier recoveries have
    // navigated.
    EXPECT_EQ(navigations().size(), cycle - 1);

    agent_.reply_with(Reply::answer(200));
    ASSERT_TRUE(eventually([&] { return events("recover-reload-agent-ui") == cycle; })) << cycle;
    let_checks_pass(4);  // healthy again: nothing more may happen
    EXPECT_EQ(events("recover-reload-agent-ui"), cycle);
    EXPECT_EQ(log_.count(kRecoveryLog), cycle);
    EXPECT_EQ(navigations().size(), cycle);
    EXPECT_EQ(events("show-reconnect-overlay"), cycle);
  }
  for (const auto& [window, port] : navigations()) {
    EXPECT_EQ(window, window_.get());
    EXPECT_EQ(port, agent_.port());
  }
  const auto lines = log_.lines();
  // Compares the whole line with its target and level, which the counts by text above do not show.
  // Three cycles give three of each.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), LogLine{"tidewell_desktop", "warning", kOverlayLog}), 3);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), LogLine{"tidewell_desktop", "info", kRecoveryLog}), 3);
  // Overlays and recoveries alternate in the record.
  const auto all = recorder_.events();
  // Three cycles leave six entries: overlays at 0, 2 and 4, reloads at 1, 3 and 5.
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i], i % 2 == 0 ? "show-reconnect-overlay" : "recover-reload-agent-ui") << i;
  }
}

TEST_F(HealthMonitor, OneFailureAtATimeNeverShowsTheOverlay) {
  // Indexes start at 0, so requests 0, 2, 4 and so on fail and each is followed by a success.
  // Twelve checks hold six failures and no two in a row, so the count has to start over after a
  // success.
  agent_.set_policy([](std::size_t index) { return Reply::answer(index % 2 == 0 ? 503 : 200); });
  start();
  let_checks_pass(12);
  EXPECT_EQ(recorder_.events(), std::vector<std::string>{});
  EXPECT_TRUE(window_->page_calls().empty());
  EXPECT_TRUE(navigations().empty());
  EXPECT_EQ(log_.count(kOverlayLog), 0u);
}

TEST_F(HealthMonitor, SecondFailureInARowShowsTheOverlay) {
  // healthy, fail, healthy, fail, fail: the overlay comes with the fifth check only.
  agent_.set_policy(
      [](std::size_t index) { return Reply::answer(index == 1 || index == 3 || index >= 4 ? 503 : 200); });
  // The index starts at 0: the failures at 1 and 3 stand alone, and 3 and 4 are the first pair in
  // a row.
  start();
  ASSERT_TRUE(eventually([&] { return events("show-reconnect-overlay") == 1; }));
  // A lower bound, because further checks may reach the server between the overlay and this line.
  EXPECT_GE(agent_.request_count(), 5u);
  EXPECT_EQ(window_->page_calls(), (std::vector<WindowCall>{{WindowCall::Kind::Eval, reconnect_script()}}));
}

TEST_F(HealthMonitor, LooksTheWindowUpForEveryActionAndCarriesOnWithoutIt) {
  app_->set_main_window(nullptr);
  agent_.reply_with(Reply::answer(503));
  start();
  ASSERT_TRUE(eventually([&] { return events("show-reconnect-overlay") == 1; }));
  EXPECT_EQ(log_.count(kOverlayLog), 1u);
  EXPECT_TRUE(window_->page_calls().empty());

  // The window appears later; the recovery finds it.
  app_->set_main_window(window_);
  agent_.reply_with(Reply::answer(200));
  ASSERT_TRUE(eventually([&] { return events("recover-reload-agent-ui") == 1; }));
  ASSERT_EQ(navigations().size(), 1u);
  EXPECT_EQ(navigations()[0].first, window_.get());

  // Afresh for every check (which page is shown) and every action; never another label.
  const auto lookups = app_->lookups();
  EXPECT_GE(lookups.size(), 2u);
  EXPECT_EQ(std::count(lookups.begin(), lookups.end(), "main"), static_cast<std::ptrdiff_t>(lookups.size()));
}

TEST_F(HealthMonitor, AMissingAgentLeavesTheBuiltInPageAlone) {
  window_->set_url("tidewell://localhost/index.html");
  agent_.reply_with(Reply::answer(503));
  start();
  let_checks_pass(8);
  EXPECT_EQ(recorder_.events(), std::vector<std::string>{}) << "no overlay over the start-up status line";
  EXPECT_TRUE(window_->page_calls().empty());
  EXPECT_EQ(log_.count(kOverlayLog), 0u);
}

TEST_F(HealthMonitor, ALateAgentIsLoadedOverTheBuiltInPageBeforeTheInitialDelayEnds) {
  window_->set_url("tidewell://localhost/index.html");
  agent_.reply_with(Reply::answer(503));
  // An initial delay far longer than the test: only the built-in page is checked meanwhile.
  start(3'600'000, 10);
  let_checks_pass(3);
  EXPECT_TRUE(navigations().empty());
  agent_.reply_with(Reply::answer(200));
  ASSERT_TRUE(eventually([&] { return events("recover-reload-agent-ui") == 1; }));
  ASSERT_EQ(navigations().size(), 1u);
  EXPECT_EQ(navigations()[0], std::make_pair(static_cast<const shell::Window*>(window_.get()), agent_.port()));
  EXPECT_EQ(log_.count(kRecoveryLog), 1u);

  // The agent page is shown now, and the initial delay still holds its checks back.
  const auto requests = agent_.request_count();
  agent_.reply_with(Reply::answer(503));
  const auto ticks = app_->lookups().size();
  ASSERT_TRUE(eventually([&] { return app_->lookups().size() >= ticks + 10; }));
  EXPECT_LE(agent_.request_count(), requests + 1) << "the agent page was checked during the initial delay";
  EXPECT_EQ(events("show-reconnect-overlay"), 0u);
  EXPECT_EQ(events("recover-reload-agent-ui"), 1u);
}

// While the start-up flow runs it shows the agent itself: the monitor loading it too gave two
// loads of the agent UI when both saw it answer.
TEST_F(HealthMonitor, TheBuiltInPageIsLeftToTheStartUpFlowWhileItRuns) {
  window_->set_url("tidewell://localhost/index.html");
  startup_flow_running_->store(true);
  start(3'600'000, 10);
  const auto ticks = app_->lookups().size();
  ASSERT_TRUE(eventually([&] { return app_->lookups().size() >= ticks + 10; }));
  EXPECT_TRUE(navigations().empty());
  EXPECT_EQ(agent_.request_count(), 0u) << "the agent was checked over the start-up flow's page";

  // The flow gave up with its error on the page: from now on the monitor shows a late agent.
  startup_flow_running_->store(false);
  ASSERT_TRUE(eventually([&] { return events("recover-reload-agent-ui") == 1; }));
  EXPECT_EQ(navigations().size(), 1u);
}

TEST_F(HealthMonitor, WaitsOutTheInitialDelayAndAnIntervalBeforeTheFirstCheck) {
  // Taken before the monitor starts, so the measured time includes the whole wait: 400 ms of
  // initial delay plus one interval of 100 ms.
  const auto started = std::chrono::steady_clock::now();
  start(400, 100);
  ASSERT_TRUE(agent_.wait_for_requests(1, 30s));
  // A lower bound only: timers never fire early.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 500ms);
}

TEST_F(HealthMonitor, AFaultInOneCheckDoesNotEndTheMonitor) {
  std::atomic<int> attempts{0};
  page_.navigate = [&](const std::shared_ptr<shell::Window>&, std::uint16_t) {
    // The counter is 0 on the first call, which throws; the second call sees 1 and returns
    // normally.
    if (attempts++ == 0) throw std::runtime_error("page gone");
  };
  agent_.reply_with(Reply::answer(503));
  start();
  ASSERT_TRUE(eventually([&] { return events("show-reconnect-overlay") == 1; }));
  agent_.reply_with(Reply::answer(200));
  // Waits on the counter and not on an event, since the navigation that throws leaves no reload
  // entry.
  ASSERT_TRUE(eventually([&] { return attempts.load() == 1; }));
  // The failed recovery left the machine connected; a later loss is still noticed.
  agent_.reply_with(Reply::answer(503));
  ASSERT_TRUE(eventually([&] { return events("show-reconnect-overlay") == 2; }));
  agent_.reply_with(Reply::answer(200));
  ASSERT_TRUE(eventually([&] { return events("recover-reload-agent-ui") == 1; }));
  // Two attempts against one recorded reload: the entry stands for a navigation that went through.
  EXPECT_EQ(attempts.load(), 2);
}

}  // namespace
}  // namespace tidewell_desktop::testing
