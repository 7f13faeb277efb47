// The start-up task end to end on the real task pools, with a real agent server and fakes for
// the service calls and the page.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "agent/background_tasks.hpp"
#include "agent/dev_mode.hpp"
#include "agent/startup_driver.hpp"
#include "agent/task_pools.hpp"
#include "agent/task_pools_impl.hpp"
#include "app/page_scripts.hpp"
#include "support/in_memory_shell.hpp"
#include "support/test_http_server.hpp"
#include "task_harness.hpp"

namespace tidewell_desktop::testing {
namespace {

using namespace std::chrono_literals;
namespace sm = tidewell_desktop_state_machine;
namespace text = sm::status_text;

// Where the configured layer says its service's log is read.
constexpr const char* kLogPlace = "its journal (journalctl -u tidewell-agent.service)";

sm::MachineConfig short_config() {
  auto config = sm::builtin_machine_config(kLogPlace);
  config.initial_probe = {5, 3};
  config.service_wait = {5, 4};
  config.unresponsive_retry = {5, 3};
  config.supervisor_wait = {5, 3};
  return config;
}

// What the task asked of the page, with the window it passed along.
struct WindowCall {
  enum class Kind { Status, Navigate };
  Kind kind;
  std::string text;  // the status, or the port for a navigation
  // Compared by address only and never dereferenced; null means the task passed no window.
  const shell::Window* window;
  friend bool operator==(const WindowCall&, const WindowCall&) = default;
};

// Filled from the pool threads and read by the test thread, with one lock for both lists. Each
// list keeps its own order, but nothing records how page entries and service calls interleave.
class Journal {
 public:
  void add_page(WindowCall call) {
    std::lock_guard lock(mutex_);
    page_.push_back(std::move(call));
  }
  void add_call(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  [[nodiscard]] std::vector<WindowCall> page() const {
    std::lock_guard lock(mutex_);
    return page_;
  }
  // Works on the copy that page() returns and must not take the lock itself: page() locks the same
  // mutex, and std::mutex cannot be locked twice by one thread.
  [[nodiscard]] std::vector<std::string> statuses() const {
    std::vector<std::string> texts;
    for (const auto& call : page()) {
      if (call.kind == WindowCall::Kind::Status) texts.push_back(call.text);
    }
    return texts;
  }
  [[nodiscard]] std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<WindowCall> page_;
  std::vector<std::string> calls_;
};

// How a fake service call ends.
enum class Outcome { Yes, No, Throws, YesAndAgentStarts };
// Fails returns an error while Throws leaves by an exception. The flows expect both to end in the
// same kind of status, with the error's own text after the prefix.
enum class Supervisor { Starts, StartsAndAgentAnswers, Fails, Throws };

// The space in the path would show up in the journal if the helper were ever split into words.
constexpr const char* kHelper = "/opt/tidewell test/bin/tidewell";
constexpr const char* kSpawnError = "Permission denied (os error 13)";

// The agent answers 503 until a test or a fake service call switches it to 200. A test chooses its
// fakes first, then runs the task to its end, then reads the journal, the recorder and the log.
// The pools are declared last so that their threads stop before the members those fakes write to
// are destroyed.
class StartupDriver : public ::testing::Test {
 protected:
  StartupDriver() {
    // Starts each test without the variable, so a value in the surrounding environment cannot
    // switch a normal flow to development mode.
    dev_env_.emplace(std::string(kSpawnSupervisorVariable), std::nullopt);
    page_.set_status = [this](const std::shared_ptr<shell::Window>& window, std::string_view status) {
      journal_.add_page({WindowCall::Kind::Status, std::string(status), window.get()});
    };
    page_.navigate = [this](const std::shared_ptr<shell::Window>& window, std::uint16_t port) {
      journal_.add_page({WindowCall::Kind::Navigate, std::to_string(port), window.get()});
    };
    // Anything not set up by a test shows up in the journal as unexpected.
    services_.check_installed = [this] { return unexpected("check"); };
    services_.ask_install_consent = [this] { return unexpected("consent"); };
    services_.install = [this](const std::filesystem::path&) { return unexpected("install"); };
    // Reports success even though the call is unexpected, so the task carries on as if the
    // supervisor had started. Only the journal entry gives the call away.
    services_.start_supervisor = [this](const std::filesystem::path&) -> Result<void> {
      unexpected("supervisor");
      return {};
    };
  }

  // Returns false so the boolean service calls can note themselves and answer "no" in one
  // expression.
  bool unexpected(const std::string& what) {
    journal_.add_call("unexpected " + what);
    return false;
  }

  // The old guard ends before the new one begins, so the guards do not overlap and the last one
  // puts back the value from before the test.
  void set_dev_env(std::optional<std::string> value) {
    dev_env_.reset();
    dev_env_.emplace(std::string(kSpawnSupervisorVariable), std::move(value));
  }

  bool outcome(Outcome o) {
    switch (o) {
      case Outcome::Yes:
        return true;
      case Outcome::No:
        return false;
      case Outcome::Throws:
        throw std::runtime_error("internal error");
      case Outcome::YesAndAgentStarts:
        // The server is switched before the call returns, so the first probe of the wait that
        // follows already gets a 200.
        agent_.reply_with(Reply::answer(200));
        return true;
    }
    return false;
  }

  void on_check(Outcome o) {
    // The outcome is captured by value because the function outlives this call. The entry is
    // written before the outcome is produced, so a check that throws is still in the journal.
    services_.check_installed = [this, o] {
      journal_.add_call("check");
      return outcome(o);
    };
  }
  void on_consent(Outcome o) {
    services_.ask_install_consent = [this, o] {
      journal_.add_call("consent");
      return outcome(o);
    };
  }
  void on_install(Outcome o) {
    // The helper's path goes into the entry, so the journal also shows that the task handed over
    // the right executable.
    services_.install = [this, o](const std::filesystem::path& helper) {
      journal_.add_call("install " + helper.string());
      return outcome(o);
    };
  }
  void on_supervisor(Supervisor s) {
    services_.start_supervisor = [this, s](const std::filesystem::path& helper) -> Result<void> {
      journal_.add_call("supervisor " + helper.string());
      switch (s) {
        case Supervisor::Starts:
          return {};
        case Supervisor::StartsAndAgentAnswers:
          agent_.reply_with(Reply::answer(200));
          return {};
        case Supervisor::Fails:
          return make_error(kSpawnError);
        case Supervisor::Throws:
          throw std::runtime_error("fork exploded");
      }
      return {};
    };
  }

  AgentTaskContext context() {
    AgentTaskContext context;
    context.app = app_;
    context.config = short_config();
    context.port = agent_.port();
    context.recorder = recorder_.recorder();
    return context;
  }

  // An Asio awaitable is lazy: calling this builds the task, but its body runs only once it is
  // spawned. The context, with the agent's port, is already put together here.
  boost::asio::awaitable<void> task() {
    return run_startup_driver(context(), helper_, pools_.impl().blocking, page_, services_);
  }

  // False means the task was still running after 30 s; a test should then stop, since the journal
  // may still be growing.
  [[nodiscard]] bool run() { return run_to_end(pools_, task(), 30s); }

  // Status then navigation entries, each with the window the task was given.
  [[nodiscard]] std::vector<WindowCall> expected_page(const std::vector<std::string>& statuses, bool navigates,
                                                      const shell::Window* window) const {
    std::vector<WindowCall> calls;
    for (const auto& status : statuses) calls.push_back({WindowCall::Kind::Status, status, window});
    // A navigation is expected once at most and after the last status. Its text is the port in
    // decimal, formed the same way as in the recording fake.
    if (navigates) calls.push_back({WindowCall::Kind::Navigate, std::to_string(agent_.port()), window});
    return calls;
  }
  // One entry per status, then the navigation: two statuses with a navigation give three entries.
  [[nodiscard]] static std::vector<std::string> expected_events(std::size_t statuses, bool navigates) {
    std::vector<std::string> events(statuses, "status-updated");
    if (navigates) events.emplace_back("navigate-agent-ui");
    return events;
  }

  std::optional<ScopedEnv> dev_env_;  // restored after the task pools have stopped
  LogCapture log_;
  TestHttpServer agent_{Reply::answer(503)};
  std::shared_ptr<InMemoryWindow> window_ = std::make_shared<InMemoryWindow>();
  std::shared_ptr<InMemoryApplication> app_ = std::make_shared<InMemoryApplication>(window_);
  RecorderFile recorder_;
  Journal journal_;
  ServiceCalls services_;
  PageCalls page_;
  std::optional<std::filesystem::path> helper_ = std::filesystem::path(kHelper);
  TaskPools pools_;  // declared last: stops first
};

// One start-up flow; a field left out keeps its default.
struct Flow {
  const char* name;
  std::optional<std::string> dev_env = std::nullopt;
  bool helper = true;
  bool agent_answers = false;
  std::optional<Outcome> check = std::nullopt, consent = std::nullopt, install = std::nullopt;
  std::optional<Supervisor> supervisor = std::nullopt;
  std::vector<std::string> statuses = {};
  std::vector<std::string> calls = {};
  bool navigates = false;
};

void PrintTo(const Flow& flow, std::ostream* out) { *out << flow.name; }

const std::string kInstall = std::string("install ") + kHelper;
const std::string kSupervisor = std::string("supervisor ") + kHelper;
std::string installed_but_unresponsive() { return std::string(text::kInstalledButUnresponsivePrefix) + kLogPlace; }

const Flow kFlows[] = {
    {.name = "AgentAlreadyRunning", .agent_answers = true, .statuses = {text::kConnecting}, .navigates = true},
    {.name = "InstalledServiceComesUp",
     .check = Outcome::YesAndAgentStarts,
     .statuses = {text::kConnecting, text::kWaitingForService},
     .calls = {"check"},
     .navigates = true},
    {.name = "InstallWithConsent",
     .check = Outcome::No,
     .consent = Outcome::Yes,
     .install = Outcome::YesAndAgentStarts,
     .statuses = {text::kConnecting, text::kNotInstalled, text::kInstalling, text::kWaitingForService},
     .calls = {"check", "consent", kInstall},
     .navigates = true},
    {.name = "ConsentDeclined",
     .check = Outcome::No,
     .consent = Outcome::No,
     .statuses = {text::kConnecting, text::kNotInstalled, text::kInstallDeclined},
     .calls = {"check", "consent"}},
    {.name = "InstallFailed",
     .check = Outcome::No,
     .consent = Outcome::Yes,
     .install = Outcome::No,
     .statuses = {text::kConnecting, text::kNotInstalled, text::kInstalling, text::kInstallFailed},
     .calls = {"check", "consent", kInstall}},
    {.name = "InstalledButUnresponsive",
     .check = Outcome::No,
     .consent = Outcome::Yes,
     .install = Outcome::Yes,
     .statuses = {text::kConnecting, text::kNotInstalled, text::kInstalling, text::kWaitingForService,
                  installed_but_unresponsive()},
     .calls = {"check", "consent", kInstall}},
    {.name = "NotInstalledWithoutHelper",
     .helper = false,
     .check = Outcome::No,
     .statuses = {text::kConnecting, text::kNotInstalledNoCli},
     .calls = {"check"}},
    {.name = "InstalledWithoutHelperStillWaits",
     .helper = false,
     .check = Outcome::YesAndAgentStarts,
     .statuses = {text::kConnecting, text::kWaitingForService},
     .calls = {"check"},
     .navigates = true},
    // A blocking job that throws counts as false.
    {.name = "CheckThatThrowsMeansNotInstalled",
     .check = Outcome::Throws,
     .consent = Outcome::No,
     .statuses = {text::kConnecting, text::kNotInstalled, text::kInstallDeclined},
     .calls = {"check", "consent"}},
    {.name = "ConsentThatThrowsMeansDeclined",
     .check = Outcome::No,
     .consent = Outcome::Throws,
     .statuses = {text::kConnecting, text::kNotInstalled, text::kInstallDeclined},
     .calls = {"check", "consent"}},
    {.name = "InstallThatThrowsMeansFailed",
     .check = Outcome::No,
     .consent = Outcome::Yes,
     .install = Outcome::Throws,
     .statuses = {text::kConnecting, text::kNotInstalled, text::kInstalling, text::kInstallFailed},
     .calls = {"check", "consent", kInstall}},
    // Development mode.
    {.name = "DevModeStartsSupervisor",
     .dev_env = "1",
     .supervisor = Supervisor::StartsAndAgentAnswers,
     .statuses = {text::kStartingSupervisor, text::kWaitingForAgent},
     .calls = {kSupervisor},
     .navigates = true},
    {.name = "DevModeIgnoresARunningService",
     .dev_env = "",
     .agent_answers = true,
     .supervisor = Supervisor::Starts,
     .statuses = {text::kStartingSupervisor, text::kWaitingForAgent},
     .calls = {kSupervisor},
     .navigates = true},
    {.name = "DevModeWithZeroValue",
     .dev_env = "0",
     .supervisor = Supervisor::StartsAndAgentAnswers,
     .statuses = {text::kStartingSupervisor, text::kWaitingForAgent},
     .calls = {kSupervisor},
     .navigates = true},
    {.name = "DevModeWithoutHelper",
     .dev_env = "",
     .helper = false,
     .agent_answers = true,
     .statuses = {text::kDevCliMissing}},
    {.name = "DevModeSupervisorFails",
     .dev_env = "1",
     .supervisor = Supervisor::Fails,
     .statuses = {text::kStartingSupervisor, std::string(text::kSupervisorFailedPrefix) + kSpawnError},
     .calls = {kSupervisor}},
    {.name = "DevModeSupervisorThrows",
     .dev_env = "1",
     .supervisor = Supervisor::Throws,
     .statuses = {text::kStartingSupervisor, std::string(text::kSupervisorFailedPrefix) + "fork exploded"},
     .calls = {kSupervisor}},
    {.name = "DevModeAgentNeverAnswers",
     .dev_env = "1",
     .supervisor = Supervisor::Starts,
     .statuses = {text::kStartingSupervisor, text::kWaitingForAgent, text::kSupervisorUnresponsive},
     .calls = {kSupervisor}},
    // A value that is not UTF-8 leaves development mode off.
    {.name = "InvalidUtf8LeavesDevModeOff",
     .dev_env = std::string("\xff\xfe"),
     .agent_answers = true,
     .statuses = {text::kConnecting},
     .navigates = true},
};

// StartupDriver already derives from ::testing::Test, so only the parameter interface is added.
// TestWithParam would bring in Test as a second base.
class StartupFlows : public StartupDriver, public ::testing::WithParamInterface<Flow> {};

TEST_P(StartupFlows, StatusesCallsAndEventsInOrder) {
  const Flow& flow = GetParam();
  set_dev_env(flow.dev_env);
  // The fixture starts with a helper, so a flow without one has to remove it before the task is
  // built.
  if (!flow.helper) helper_.reset();
  if (flow.agent_answers) agent_.reply_with(Reply::answer(200));
  if (flow.check) on_check(*flow.check);
  if (flow.consent) on_consent(*flow.consent);
  if (flow.install) on_install(*flow.install);
  if (flow.supervisor) on_supervisor(*flow.supervisor);

  // Stops here if the task is still running, because the lists compared below would not be final.
  ASSERT_TRUE(run()) << "the task did not end";

  EXPECT_EQ(journal_.statuses(), flow.statuses);
  // Goes further than the statuses alone: it pins the window passed with each entry and the place
  // of the navigation after the last status.
  EXPECT_EQ(journal_.page(), expected_page(flow.statuses, flow.navigates, window_.get()));
  EXPECT_EQ(journal_.calls(), flow.calls);
  EXPECT_EQ(recorder_.events(), expected_events(flow.statuses.size(), flow.navigates));
  // The window is looked up once for the whole run, however many statuses follow, and that same
  // window serves for the navigation.
  EXPECT_EQ(app_->lookups(), std::vector<std::string>{"main"});

  const bool spawned = flow.supervisor.has_value();
  // The line is expected once in each flow that reaches the supervisor, including those where the
  // start fails or throws. Without a helper there is no start and no line.
  EXPECT_EQ(log_.count("Dev spawn: " + std::string(kHelper) + " service run"), spawned ? 1u : 0u);
}

// The flow's name becomes the test's name, so it must be unique in the table and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Table, StartupFlows, ::testing::ValuesIn(kFlows),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(StartupDriver, UnresponsiveServiceKeepsWaitingUnderOneStatus) {
  on_check(Outcome::Yes);
  // Shared with the completion handler, because a failed ASSERT below can leave the test while the
  // task still runs. The handler then needs a promise that is still alive.
  auto done = std::make_shared<std::promise<void>>();
  auto ended = done->get_future();
  // The handler sets the promise whether the task returns or ends with an exception, so the future
  // says only that it ended.
  boost::asio::co_spawn(pools_.impl().io, task(), [done](const std::exception_ptr&) { done->set_value(); });

  // 3 first look + 4 service wait + several repeated waits of 3.
  ASSERT_TRUE(agent_.wait_for_requests(3 + 4 + 3 * 3, 30s));
  // A zero wait only asks for the state, so "timeout" here means the task is still running.
  EXPECT_EQ(ended.wait_for(0ms), std::future_status::timeout) << "the task gave up";
  EXPECT_EQ(journal_.statuses(),
            (std::vector<std::string>{text::kConnecting, text::kWaitingForService, text::kServiceUnresponsive}));

  // The next probe now succeeds and ends the repeated wait, with a navigation but no further
  // status.
  agent_.reply_with(Reply::answer(200));
  ASSERT_EQ(ended.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(journal_.page(), expected_page({text::kConnecting, text::kWaitingForService, text::kServiceUnresponsive},
                                           true, window_.get()));
  EXPECT_EQ(journal_.calls(), std::vector<std::string>{"check"});
  EXPECT_EQ(recorder_.events(), expected_events(3, true));
}

// The machine's configuration names where the layer's service log is read, and the page shows
// that text as it is (each layer's own place: tests/service/platform_layer_test.cpp).
TEST_F(StartupDriver, AnInstalledServiceThatNeverAnswersNamesTheConfiguredLogPlace) {
  on_check(Outcome::No);
  on_consent(Outcome::Yes);
  on_install(Outcome::Yes);
  ASSERT_TRUE(run()) << "the task did not end";
  ASSERT_FALSE(journal_.statuses().empty());
  EXPECT_EQ(journal_.statuses().back(),
            "Service installed but not responding \u2014 check its journal (journalctl -u tidewell-agent.service)");
}

TEST_F(StartupDriver, WindowMissingAtStartStaysMissing) {
  // Removed before the task starts, so its single lookup finds nothing.
  app_->set_main_window(nullptr);
  // The window turns up while the task runs; the task must not pick it up.
  services_.check_installed = [this] {
    journal_.add_call("check");
    app_->set_main_window(window_);
    agent_.reply_with(Reply::answer(200));
    return true;
  };
  ASSERT_TRUE(run());
  // All three entries carry null although a window exists by the time of the navigation: the task
  // keeps the result of its first lookup and still reports and navigates.
  EXPECT_EQ(journal_.page(), expected_page({text::kConnecting, text::kWaitingForService}, true, nullptr));
  EXPECT_EQ(recorder_.events(), expected_events(2, true));
  EXPECT_EQ(app_->lookups(), std::vector<std::string>{"main"});
  EXPECT_TRUE(window_->page_calls().empty());
}

TEST_F(StartupDriver, DevSpawnLogLineNamesTheHelperLossily) {
  set_dev_env("1");
  // 0xFF cannot occur in UTF-8. The letter after it is not a hex digit, which is what ends the
  // escape; a following a to f would be read as part of it.
  helper_ = std::filesystem::path("/tmp/t\xffw/tidewell");
  on_supervisor(Supervisor::StartsAndAgentAnswers);
  ASSERT_TRUE(run());
  // The helper itself gets the exact bytes; only the log line replaces them.
  EXPECT_EQ(journal_.calls(), std::vector<std::string>{"supervisor /tmp/t\xffw/tidewell"});
  // The bytes EF BF BD are U+FFFD, the replacement character, standing in for the single bad byte.
  const LogLine expected{"tidewell_desktop", "info", "Dev spawn: /tmp/t\xEF\xBF\xBDw/tidewell service run"};
  const auto lines = log_.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), expected), 1);
}

TEST_F(StartupDriver, RealPageCallsReachTheWindowTheyWereGiven) {
  agent_.reply_with(Reply::answer(200));
  // Takes the place of the recording fakes, so the journal stays empty and the window's own record
  // is compared instead.
  page_ = page_calls();
  ASSERT_TRUE(run());
  // Whatever the page calls do with a window, the task must have done exactly that with the main window.
  InMemoryWindow reference;
  // The reference window lives on the stack, so its handle gets a deleter that does nothing; the
  // default one would try to delete it.
  const std::shared_ptr<shell::Window> reference_handle(&reference, [](shell::Window*) {});
  set_splash_status(reference_handle, text::kConnecting);
  navigate_to_agent(reference_handle, agent_.port());
  EXPECT_EQ(window_->page_calls(), reference.page_calls());
  EXPECT_EQ(recorder_.events(), expected_events(1, true));
}

// The agent answers at once, so no service call is made.
TEST_F(StartupDriver, SpawnedTaskRunsWithTheRealPageCalls) {
  agent_.reply_with(Reply::answer(200));
  spawn_startup_driver(pools_, app_, helper_, short_config(), agent_.port(), recorder_.recorder(), page_calls(),
                       services_);
  ASSERT_TRUE(eventually([&] { return recorder_.events().size() == 2; }));
  EXPECT_TRUE(journal_.calls().empty());
  EXPECT_EQ(recorder_.events(), expected_events(1, true));
  InMemoryWindow reference;
  const std::shared_ptr<shell::Window> reference_handle(&reference, [](shell::Window*) {});
  set_splash_status(reference_handle, text::kConnecting);
  navigate_to_agent(reference_handle, agent_.port());
  EXPECT_EQ(window_->page_calls(), reference.page_calls());
  EXPECT_EQ(app_->lookups(), std::vector<std::string>{"main"});
}

TEST_F(StartupDriver, ReadsTheDevModeVariableAtTaskStart) {
  // Set after the task object was made but before it runs: the value at start decides.
  on_supervisor(Supervisor::StartsAndAgentAnswers);
  // The variable is still unset when the task is built. Were it read at this point, the task would
  // begin with the connecting status instead of starting the supervisor.
  auto pending = task();
  set_dev_env("");
  // An awaitable can be moved but not copied, so the prepared task is handed over here and runs
  // for the first time.
  ASSERT_TRUE(run_to_end(pools_, std::move(pending), 30s));
  EXPECT_EQ(journal_.statuses(), (std::vector<std::string>{text::kStartingSupervisor, text::kWaitingForAgent}));
}

}  // namespace
}  // namespace tidewell_desktop::testing
