// The tray's menu and icon handlers and create_tray's configuration, wired as the setup hook
// wires them, against an in-memory application.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "../shell_integration/log_capture.hpp"
#include "support/in_memory_shell.hpp"
#include "support/poll_until.hpp"
#include "support/tray_menu.hpp"
#include "window_policy/main_window_rules.hpp"
#include "window_policy/window_policy.hpp"

namespace tidewell_desktop {
namespace {

using shell::ButtonState;
using shell::MouseButton;
using shell::TrayClickHides;
using shell::TrayIconEvent;
using testing::InMemoryApplication;
using testing::InMemoryWindow;
using Calls = std::vector<std::string>;

// Tests compare calls() with this whole list, so a missing, extra or reordered request fails them.
const Calls kShowSequence = {"show", "set_focus", "unminimize"};
// For checks that must hold whichever rule the icon click follows: the loops over this list run
// the same steps under both.
constexpr TrayClickHides kBothRules[] = {TrayClickHides::VisibleWindow, TrayClickHides::ActiveWindow};

// The tray as the setup hook makes it; "Uninstall" must not run.
Result<std::shared_ptr<shell::Tray>> create_tray(const std::shared_ptr<InMemoryApplication>& app,
                                                 window_policy::TrayOptions options = {},
                                                 TrayClickHides click_hides = TrayClickHides::ActiveWindow) {
  // ADD_FAILURE marks the test as failed without stopping it, so the runner still has to return
  // something; false keeps it from looking like a successful uninstall.
  auto uninstall = std::make_shared<window_policy::UninstallFlow>([] {
    ADD_FAILURE() << "uninstall must not run";
    return false;
  });
  return window_policy::create_tray(app, std::move(uninstall), click_hides, std::move(options));
}

// One activation through a flow of its own.
void menu_event(const std::shared_ptr<InMemoryApplication>& app, std::string_view id,
                window_policy::UninstallRunner run) {
  // The flow is a local and is gone when this function returns, even if its uninstall thread is
  // still at work. A destructor that waited for the thread would hang
  // SuccessAfterTheApplicationIsGoneDoesNothing, which releases its runner only after this call.
  // Callers therefore wait on something the runner owns, not on running().
  window_policy::UninstallFlow flow(std::move(run));
  window_policy::handle_menu_event(app, id, flow);
}

// GoogleTest builds a new fixture for each test, so no recorded call or exit code carries over
// from one to the next.
struct TrayHandlers : ::testing::Test {
  std::shared_ptr<InMemoryApplication> app = std::make_shared<InMemoryApplication>();
  // Declared after app because its initialiser uses app: members are initialised in the order of
  // declaration.
  std::shared_ptr<InMemoryWindow> window = app->add_window("main");

  void menu(std::string_view id) {
    menu_event(app, id, [] {
      ADD_FAILURE() << "uninstall must not run";
      return false;
    });
  }
};

TEST_F(TrayHandlers, ShowEntryShowsFocusesAndDeminiaturisesInOrder) {
  menu("show");
  EXPECT_EQ(window->calls(), kShowSequence);
  EXPECT_TRUE(window->visible());
  EXPECT_TRUE(app->exit_codes().empty());
}

TEST_F(TrayHandlers, ShowWindowGoesOnAfterFailedRequests) {
  // Requests now fail, yet the whole sequence is still expected: an error from show must not keep
  // set_focus and unminimize from being tried.
  window->fail_requests();
  menu("show");
  EXPECT_EQ(window->calls(), kShowSequence);
}

TEST_F(TrayHandlers, HideEntryHidesVisibleAndLeavesHiddenHidden) {
  window->set_visible(true);
  menu("hide");
  // calls() records queries such as is_visible as well, so a list holding just "hide" shows that
  // the entry hides without asking for the state first.
  EXPECT_EQ(window->calls(), Calls{"hide"});
  EXPECT_FALSE(window->visible());
  // The second activation is checked by its result alone. Whether a window that is already hidden
  // gets another hide request is left open.
  menu("hide");
  EXPECT_FALSE(window->visible());
}

TEST_F(TrayHandlers, QuitEntryExitsWithZero) {
  menu("quit");
  // The in-memory application records exit requests instead of ending the process, and comparing
  // the whole list also catches a second request.
  EXPECT_EQ(app->exit_codes(), std::vector<int>{0});
  EXPECT_TRUE(window->calls().empty());
}

TEST_F(TrayHandlers, IdentifiersMatchExactly) {
  // Near misses of the real ids: other case, a blank before or after, a trailing line feed, and
  // the empty string. Trimming the id or ignoring case would make some of them act.
  for (const char* id : {"", "Show", "HIDE", "quit ", " show", "Quit", "uninstall\n", "exit", "main-tray"}) {
    menu(id);
  }
  // Checked once after the loop: the recorded calls and exit codes pile up over all nine ids, so
  // one wrong match is enough to fail.
  EXPECT_TRUE(window->calls().empty());
  EXPECT_TRUE(app->exit_codes().empty());
}

TEST(TrayHandlersWithoutWindow, WindowEntriesDoNothingAndQuitStillExits) {
  auto app = std::make_shared<InMemoryApplication>();
  // There is a window, but not one named "main". A handler that fell back to whatever window
  // exists would leave calls on this one.
  app->add_window("other");
  menu_event(app, "show", [] { return false; });
  menu_event(app, "hide", [] { return false; });
  for (const auto rule : kBothRules) window_policy::handle_icon_event(*app, TrayIconEvent{}, rule);
  EXPECT_TRUE(app->get_window("other") != nullptr);
  // get_window() gives the shell's window type; calls() belongs to the in-memory window, hence the
  // cast.
  EXPECT_TRUE(std::static_pointer_cast<InMemoryWindow>(app->get_window("other"))->calls().empty());
  menu_event(app, "quit", [] { return false; });
  EXPECT_EQ(app->exit_codes(), std::vector<int>{0});
}

// Signals when the uninstall thread's closure, and so the thread's work, is finished.
struct ThreadEnd {
  // The promise is fulfilled by the destructor, that is, when the last shared_ptr to this object
  // goes. A test that hands one to a runner must drop its own copy before it waits.
  std::promise<void> done;
  ~ThreadEnd() { done.set_value(); }
};

// What the uninstall does and the exit requests that must follow: {0} for one request with code 0,
// {} for none.
struct UninstallCase {
  const char* name;
  std::function<bool()> outcome;
  std::vector<int> expected_exit_codes;
  // GoogleTest finds this by argument-dependent lookup and prints the case's name in messages
  // instead of the object's raw bytes.
  friend void PrintTo(const UninstallCase& c, std::ostream* os) { *os << c.name; }
};

class UninstallEntry : public ::testing::TestWithParam<UninstallCase> {};

TEST_P(UninstallEntry, RunsOffTheUiThreadAndExitsOnlyOnSuccess) {
  auto app = std::make_shared<InMemoryApplication>();
  auto window = app->add_window("main");
  auto end = std::make_shared<ThreadEnd>();
  auto finished = end->done.get_future();
  // Carries the runner's thread id back to the test, where it is compared with the test's own
  // thread.
  std::promise<std::thread::id> ran_on;
  auto ran_on_future = ran_on.get_future();

  // The closure shares ownership of end, which ties the finished future to the closure's lifetime.
  // The outcome is copied in, so the uninstall thread need not touch GetParam().
  menu_event(app, "uninstall", [end, &ran_on, outcome = GetParam().outcome] {
    ran_on.set_value(std::this_thread::get_id());
    return outcome();
  });
  // Leaves the runner's closure as the owner. With this reference still held, the destructor could
  // not run and the wait below would use up its ten seconds.
  end.reset();

  // An ASSERT, because ran_on_future.get() below has no time limit and would block for good if the
  // runner had never been called.
  ASSERT_EQ(finished.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(ran_on_future.get(), std::this_thread::get_id());
  EXPECT_EQ(app->exit_codes(), GetParam().expected_exit_codes);
  // A finished uninstall, successful or not, leaves the window alone: it is neither shown nor
  // hidden.
  EXPECT_TRUE(window->calls().empty());
}

// In "Threw" the exception has to be caught inside the flow: one that left a thread's function
// would end the whole test program through std::terminate. That lambda spells out its bool result
// because a body that only throws would otherwise be deduced as returning void.
INSTANTIATE_TEST_SUITE_P(Outcomes, UninstallEntry,
                         ::testing::Values(UninstallCase{"Succeeded", [] { return true; }, {0}},
                                           UninstallCase{"DeclinedOrFailed", [] { return false; }, {}},
                                           UninstallCase{
                                               "Threw", []() -> bool { throw std::runtime_error("boom"); }, {}}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The first run is held inside its runner while the other activations arrive, so they are certain
// to meet a flow that is busy.
TEST(UninstallEntryRepeated, ActivationsWhileOneRunsAreDropped) {
  auto app = std::make_shared<InMemoryApplication>();
  std::atomic<int> started{0};
  std::atomic<int> threads{0};
  std::promise<void> release;
  // A shared_future can be copied, which a callable stored in a std::function must allow; a plain
  // future can only be moved. It also stays ready once released, so the second run below passes
  // its wait at once.
  std::shared_future<void> released = release.get_future().share();
  // The second argument replaces the way the flow starts its thread. This one counts the request
  // and then hands the body to the real detached_thread, so the run itself is not simulated.
  window_policy::UninstallFlow flow(
      [&started, released] {
        ++started;
        released.wait();
        return false;
      },
      [&threads](std::function<void()> body) {
        // Counted on the calling thread, before the new thread exists, so the count can be checked
        // straight after the loop. started is counted on the uninstall thread and is read only
        // once the run has ended.
        ++threads;
        window_policy::UninstallFlow::detached_thread(std::move(body));
      });
  // Of the 300 activations the first starts a thread and the other 299 are dropped, not queued:
  // threads stays at 1 here and started is still 1 after the release.
  for (int i = 0; i < 300; ++i) window_policy::handle_menu_event(app, "uninstall", flow);
  EXPECT_EQ(threads.load(), 1);
  EXPECT_TRUE(flow.running());
  release.set_value();
  // The thread is detached and cannot be joined, so its end is seen by polling running().
  ASSERT_TRUE(testing::poll_until([&] { return !flow.running(); }));
  EXPECT_EQ(started.load(), 1);
  // Once it has ended, the entry works again.
  EXPECT_EQ(flow.start(app), window_policy::UninstallFlow::Start::Started);
  EXPECT_EQ(threads.load(), 2);
  // The second run must end as well before its count is read; its runner also works on started, a
  // local of this test.
  ASSERT_TRUE(testing::poll_until([&] { return !flow.running(); }));
  EXPECT_EQ(started.load(), 2);
}

// The thread starter throws the std::system_error that std::thread throws when the system has no
// thread to give. The flow must turn it into the NoThread answer instead of letting it reach the
// menu handler.
TEST(UninstallEntryWithoutThreads, AThreadThatCannotStartIsRefusedAndLogged) {
  testing::LogCapture log;
  auto app = std::make_shared<InMemoryApplication>();
  bool ran = false;
  // This runner would set ran and report success, so a run by any route would show up as a changed
  // flag or as an exit code.
  window_policy::UninstallFlow flow(
      [&ran] { return ran = true; },
      [](std::function<void()>) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      });
  EXPECT_EQ(flow.start(app), window_policy::UninstallFlow::Start::NoThread);
  // The mark that a run is in progress must be taken back after the failure, or later activations
  // would be dropped as if one were still going.
  EXPECT_FALSE(flow.running());
  EXPECT_FALSE(ran);
  EXPECT_TRUE(app->exit_codes().empty());
  const auto lines = log.lines();
  // An ASSERT, because lines[0] is read next. The list was taken before the second attempt at the
  // end, whose own log line is therefore not counted.
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0].level, "error");
  // Only this fragment is looked for, so the system's own error text may vary.
  EXPECT_NE(lines[0].text.find("failed to spawn thread"), std::string::npos);
  // Not stuck: a later activation tries again.
  EXPECT_EQ(flow.start(app), window_policy::UninstallFlow::Start::NoThread);
}

TEST(UninstallEntryAfterShutdown, SuccessAfterTheApplicationIsGoneDoesNothing) {
  auto app = std::make_shared<InMemoryApplication>();
  // Watches the application without keeping it alive, to tell whether somebody else does.
  std::weak_ptr<InMemoryApplication> weak = app;
  std::promise<void> release;
  auto end = std::make_shared<ThreadEnd>();
  auto finished = end->done.get_future();
  // The runner waits for release before it reports success, so the application can be dropped
  // while the flow is certainly unfinished.
  menu_event(app, "uninstall", [end, released = release.get_future().share()] {
    released.wait();
    return true;
  });
  end.reset();
  // Drops the test's reference. The expiry is checked before the release, since afterwards the
  // thread might have ended and let go of a strong reference unnoticed.
  app.reset();
  // The thread holds no strong reference: the application is gone before the flow ends.
  EXPECT_TRUE(weak.expired());
  release.set_value();
  // No application is left to record an exit code, so the check is that the thread gets to its
  // end: success with nobody to tell must neither hang nor crash.
  EXPECT_EQ(finished.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// One icon event and whether it may change the window's visibility.
struct IconCase {
  const char* name;
  TrayIconEvent event;
  bool toggles;
  friend void PrintTo(const IconCase& c, std::ostream* os) { *os << c.name; }
};

class IconEvents : public ::testing::TestWithParam<IconCase> {};

// Each event is tried four times, under both rules and with the window shown and hidden, on a new
// application each time.
TEST_P(IconEvents, OnlyAReleasedPrimaryClickToggles) {
  const auto& c = GetParam();
  for (const auto rule : kBothRules) {
    for (bool visible : {true, false}) {
      InMemoryApplication app;
      auto window = app.add_window("main");
      window->set_visible(visible);
      // Active follows visible, so both rules agree on what a toggle does: a window that is
      // visible and active is hidden, one that is neither is shown.
      window->set_active(visible);
      window_policy::handle_icon_event(app, c.event, rule);
      if (!c.toggles) {
        // calls() would also list a visibility query, so an event that does not toggle must not
        // even ask for the window's state.
        EXPECT_TRUE(window->calls().empty());
        EXPECT_EQ(window->visible(), visible);
      } else {
        EXPECT_EQ(window->visible(), !visible);
      }
    }
  }
}

using K = TrayIconEvent::Kind;
// LeftUpClick is the one row that toggles. The double click, enter, move and leave rows also carry
// Left and Up and differ from it in kind alone, so a handler that looked only at button and state
// would fail on them.
INSTANTIATE_TEST_SUITE_P(
    Table, IconEvents,
    ::testing::Values(IconCase{"LeftUpClick", {K::Click, MouseButton::Left, ButtonState::Up}, true},
                      IconCase{"LeftDownClick", {K::Click, MouseButton::Left, ButtonState::Down}, false},
                      IconCase{"RightUpClick", {K::Click, MouseButton::Right, ButtonState::Up}, false},
                      IconCase{"RightDownClick", {K::Click, MouseButton::Right, ButtonState::Down}, false},
                      IconCase{"MiddleUpClick", {K::Click, MouseButton::Middle, ButtonState::Up}, false},
                      IconCase{"LeftDoubleClick", {K::DoubleClick, MouseButton::Left, ButtonState::Up}, false},
                      IconCase{"Enter", {K::Enter, MouseButton::Left, ButtonState::Up}, false},
                      IconCase{"Move", {K::Move, MouseButton::Left, ButtonState::Up}, false},
                      IconCase{"Leave", {K::Leave, MouseButton::Left, ButtonState::Up}, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The window's state before the click, the rule in force, and the complete list of calls expected,
// the state query included.
struct ToggleCase {
  const char* name;
  TrayClickHides rule;
  bool visible;
  bool active;
  bool query_fails;
  Calls expected;
  friend void PrintTo(const ToggleCase& c, std::ostream* os) { *os << c.name; }
};

class IconToggle : public ::testing::TestWithParam<ToggleCase> {};

TEST_P(IconToggle, HidesTheWindowTheRuleNamesElseShows) {
  const auto& c = GetParam();
  InMemoryApplication app;
  auto window = app.add_window("main");
  window->set_visible(c.visible);
  window->set_active(c.active);
  // Makes the is_active query fail too, not just is_visible: ActiveRuleQueryFailed starts with an
  // active window, which would be hidden if the query had answered.
  if (c.query_fails) window->fail_visibility_query();
  window_policy::handle_icon_event(app, {K::Click, MouseButton::Left, ButtonState::Up}, c.rule);
  EXPECT_EQ(window->calls(), c.expected);
}

constexpr auto kVisibleRule = TrayClickHides::VisibleWindow;
constexpr auto kActiveRule = TrayClickHides::ActiveWindow;
// Each expected list starts with the one question its rule asks. The covered window, visible but
// not active, is where the rules part: the visible rule hides it, the active rule shows and
// focuses it. A failed query counts as a no, so the window is shown even though it is visible and
// active; hiding it on a guess could leave the user without a window.
INSTANTIATE_TEST_SUITE_P(
    States, IconToggle,
    ::testing::Values(
        ToggleCase{"VisibleRuleActive", kVisibleRule, true, true, false, {"is_visible", "hide"}},
        // A menu-bar item hides a window others cover.
        ToggleCase{"VisibleRuleCovered", kVisibleRule, true, false, false, {"is_visible", "hide"}},
        ToggleCase{
            "VisibleRuleHidden", kVisibleRule, false, false, false, {"is_visible", "show", "set_focus", "unminimize"}},
        ToggleCase{"VisibleRuleQueryFailed",
                   kVisibleRule,
                   true,
                   true,
                   true,
                   {"is_visible", "show", "set_focus", "unminimize"}},
        ToggleCase{"ActiveRuleActive", kActiveRule, true, true, false, {"is_active", "hide"}},
        // A panel's icon brings a covered window forward.
        ToggleCase{
            "ActiveRuleCovered", kActiveRule, true, false, false, {"is_active", "show", "set_focus", "unminimize"}},
        ToggleCase{
            "ActiveRuleHidden", kActiveRule, false, false, false, {"is_active", "show", "set_focus", "unminimize"}},
        ToggleCase{
            "ActiveRuleQueryFailed", kActiveRule, true, true, true, {"is_active", "show", "set_focus", "unminimize"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Nothing is reset between the clicks: the second acts on the state the first one left. Under the
// active rule this needs hiding to end the active state as well, or the second click would hide
// again.
TEST(TrayIconClicks, TwoClicksHideThenBringTheWindowBack) {
  for (const auto rule : kBothRules) {
    InMemoryApplication app;
    auto window = app.add_window("main");
    window->set_visible(true);
    window->set_active(true);
    const TrayIconEvent click{K::Click, MouseButton::Left, ButtonState::Up};
    window_policy::handle_icon_event(app, click, rule);
    EXPECT_FALSE(window->visible());
    window_policy::handle_icon_event(app, click, rule);
    EXPECT_TRUE(window->visible());
    EXPECT_TRUE(window->active());
  }
}

// On a panel: the first click on a covered window brings it forward, the next puts it away.
TEST(TrayIconClicks, ACoveredWindowComesForwardThenGoes) {
  InMemoryApplication app;
  auto window = app.add_window("main");
  // Visible but never made active, which is how these tests describe a window covered by others.
  window->set_visible(true);
  const TrayIconEvent click{K::Click, MouseButton::Left, ButtonState::Up};
  window_policy::handle_icon_event(app, click, kActiveRule);
  EXPECT_TRUE(window->visible());
  // The second click depends on this: it hides the window because the first one left it active.
  EXPECT_TRUE(window->active());
  window_policy::handle_icon_event(app, click, kActiveRule);
  EXPECT_FALSE(window->visible());
}

// As the setup hook wires them: the tray tells the main window's rules of its host, and the
// rules decide what closing does. The host news arrive after both exist, from the event loop.
TEST(MainWindowPolicy, ClosingHidesOnlyWhileATrayHostShowsTheIcon) {
  using shell::TrayHostState;
  constexpr auto kAbsent = TrayHostState::Absent;
  constexpr auto kPresent = TrayHostState::Present;
  // Compared as a whole line, target and level included, so rewording the message in the product
  // means changing it here.
  const testing::LogLine no_host{
      "tidewell_desktop::tray", "info",
      "No status notifier host shows the tray icon: closing the window minimises it until one appears"};
  const testing::LogLine host_back{"tidewell_desktop::tray", "info",
                                   "A status notifier host shows the tray icon again: closing the window hides it"};
  // The news are delivered in order, then the window is closed once; close_call is the single
  // request that closing must make.
  struct HostCase {
    const char* name;
    std::vector<TrayHostState> news;
    const char* close_call;
    std::vector<testing::LogLine> log;  // one line each time the host-less state begins or ends
  };
  // Without news closing hides, as it does with a host present. Present as the first news logs
  // nothing because no host-less state has ended, while Absent followed by Present logs both
  // lines. Only the latest news decides what closing does.
  const HostCase cases[] = {
      {"no news yet", {}, "hide", {}},
      {"no host at start", {kAbsent}, "minimize_and_confirm", {no_host}},
      {"host at start", {kPresent}, "hide", {}},
      {"host appears later", {kAbsent, kPresent}, "hide", {no_host, host_back}},
      {"host goes away", {kPresent, kAbsent}, "minimize_and_confirm", {no_host}},
      {"host comes and goes", {kAbsent, kPresent, kAbsent}, "minimize_and_confirm", {no_host, host_back, no_host}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto app = std::make_shared<InMemoryApplication>();
    auto window = app->add_window("main");
    window->set_visible(true);
    // Made anew for each case and before the tray, so the comparison at the end covers what the
    // set-up logs as well.
    testing::LogCapture logs;
    auto uninstall = std::make_shared<window_policy::UninstallFlow>([] { return false; });
    auto rules = window_policy::MainWindowRules::create(app, AcceptanceRecorder(), uninstall,
                                                        window_policy::MainWindowRules::Start::Shown);
    window_policy::TrayOptions options;
    // The rules must exist before the tray, since this callback captures them and the tray's
    // options carry it.
    options.on_host_change = [rules](shell::TrayHostState state) { rules->host_changed(state); };
    ASSERT_TRUE(window_policy::create_tray(app, uninstall, TrayClickHides::ActiveWindow, std::move(options)).ok());
    rules->attach();
    const auto& config = app->trays().front();
    ASSERT_TRUE(config.on_host_change);
    // The option takes the state alone while the shell's callback also takes the application, so
    // this goes through the adapter that create_tray puts between them.
    for (const auto state : c.news) config.on_host_change(*app, state);

    // Forgets what the set-up and the host news asked of the window, leaving only the requests
    // made by closing.
    window->clear_calls();
    ASSERT_TRUE(window->close_handler());
    // The close itself is prevented in every case; hiding or minimising takes its place, and the
    // application does not exit.
    EXPECT_EQ(window->close_handler()(), shell::CloseAction::Prevent);
    EXPECT_EQ(window->calls(), Calls{c.close_call});
    // Minimised stays mapped for the task switcher; hidden is withdrawn.
    EXPECT_EQ(window->visible(), std::string(c.close_call) == "minimize_and_confirm");
    EXPECT_TRUE(app->exit_codes().empty());
    EXPECT_EQ(logs.lines(), c.log);
  }
}

TEST(MainWindowPolicy, HostNewsWithoutAMainWindowAreOnlyLogged) {
  auto app = std::make_shared<InMemoryApplication>();
  auto other = app->add_window("other");
  testing::LogCapture logs;
  auto uninstall = std::make_shared<window_policy::UninstallFlow>([] { return false; });
  auto rules = window_policy::MainWindowRules::create(app, AcceptanceRecorder(), uninstall,
                                                      window_policy::MainWindowRules::Start::Shown);
  window_policy::TrayOptions options;
  options.on_host_change = [rules](shell::TrayHostState state) { rules->host_changed(state); };
  ASSERT_TRUE(window_policy::create_tray(app, uninstall, TrayClickHides::ActiveWindow, std::move(options)).ok());
  rules->attach();
  ASSERT_TRUE(app->trays().front().on_host_change);
  app->trays().front().on_host_change(*app, shell::TrayHostState::Absent);
  app->trays().front().on_host_change(*app, shell::TrayHostState::Present);
  // One line for the host going and one for it coming back: the news are tracked even though there
  // is no window to apply them to.
  EXPECT_EQ(logs.lines().size(), 2U);
  EXPECT_FALSE(other->close_handler()) << "only the main window gets the close policy";
  EXPECT_TRUE(other->calls().empty());
}

TEST(CreateTray, RegistersTheConfiguredIconWithTheShell) {
  auto app = std::make_shared<InMemoryApplication>();
  // Two distinct pixel rows: the tray must show the manifest's icon, not one of its own.
  shell::Image icon{std::vector<std::uint8_t>(std::size_t{32} * 32 * 4, 0x11), 32, 32};
  // A row is 32 pixels of 4 bytes, so the first 128 of the 4096 bytes differ from the rest.
  // Comparing the bytes then also notices an image whose rows were reordered.
  std::fill(icon.rgba.begin(), icon.rgba.begin() + 32 * 4, std::uint8_t{0xee});
  app->edit_manifest().default_window_icon = icon;
  ASSERT_TRUE(create_tray(app).ok());
  ASSERT_EQ(app->trays().size(), 1U);
  const auto& config = app->trays().front();
  EXPECT_EQ(config.id, "com.tidewell.desktop");  // hosts keep per-item settings by it
  EXPECT_EQ(config.tooltip, std::optional<std::string>("Tidewell Agent"));
  EXPECT_FALSE(config.title.has_value());
  EXPECT_FALSE(config.icon_as_template);
  EXPECT_FALSE(config.menu_on_left_click);
  EXPECT_EQ(config.icon.width, 32U);
  EXPECT_EQ(config.icon.height, 32U);
  EXPECT_EQ(config.icon.rgba, icon.rgba);

  // An ASSERT, because the loop indexes config.menu by the positions of kTrayMenu.
  ASSERT_EQ(config.menu.size(), testing::kTrayMenu.size());
  for (std::size_t i = 0; i < testing::kTrayMenu.size(); ++i) {
    EXPECT_EQ(config.menu[i].id, testing::kTrayMenu.at(i).id);
    EXPECT_EQ(config.menu[i].label, testing::kTrayMenu.at(i).label);
    EXPECT_TRUE(config.menu[i].enabled);
  }
  // size() counts bytes, not characters: 18 for "Uninstall Tidewell" and 3 for the UTF-8 form of
  // U+2026 make 21.
  EXPECT_EQ(config.menu[2].label.size(), 21U);
}

// The application keeps what the shell handed back: changes through it reach the icon made.
TEST(CreateTray, ReturnsTheShellsHandleOnTheIcon) {
  auto app = std::make_shared<InMemoryApplication>();
  auto tray = create_tray(app);
  ASSERT_TRUE(tray.ok()) << tray.error().message;
  ASSERT_NE(tray.value(), nullptr);
  ASSERT_TRUE(tray.value()->set_tooltip("Sending 3 files").ok());
  ASSERT_TRUE(tray.value()->set_title("Transfers").ok());
  // Still one icon: the setters changed the existing one and did not register another.
  ASSERT_EQ(app->trays().size(), 1U);
  EXPECT_EQ(app->trays().front().tooltip, std::optional<std::string>("Sending 3 files"));
  EXPECT_EQ(app->trays().front().title, std::optional<std::string>("Transfers"));
}

TEST(CreateTray, HandlersInTheConfigReachTheApplication) {
  auto app = std::make_shared<InMemoryApplication>();
  auto window = app->add_window("main");
  ASSERT_TRUE(create_tray(app).ok());
  const auto& config = app->trays().front();
  // Both handlers are called below, so they are required to be set first.
  ASSERT_TRUE(config.on_menu_event && config.on_icon_event);

  // The window has not been made active, so under the default ActiveWindow rule this click shows
  // it; the hide entry then has something to hide.
  config.on_icon_event(*app, {K::Click, MouseButton::Left, ButtonState::Up});
  EXPECT_TRUE(window->visible());
  config.on_menu_event(*app, "hide");
  EXPECT_FALSE(window->visible());
  config.on_menu_event(*app, "quit");
  EXPECT_EQ(app->exit_codes(), std::vector<int>{0});
}

// The icon's click asks the question of the rule the tray was made with.
TEST(CreateTray, TheIconClickFollowsTheGivenRule) {
  const struct {
    TrayClickHides rule;
    const char* question;
  } cases[] = {{TrayClickHides::VisibleWindow, "is_visible"}, {TrayClickHides::ActiveWindow, "is_active"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.question);
    auto app = std::make_shared<InMemoryApplication>();
    auto window = app->add_window("main");
    window->set_visible(true);  // covered: the rules differ here
    // For this visible but inactive window the VisibleWindow rule hides and the ActiveWindow rule
    // shows, so a tray that ignored the given rule would fail one of the two cases.
    ASSERT_TRUE(create_tray(app, {}, c.rule).ok());
    app->trays().front().on_icon_event(*app, {K::Click, MouseButton::Left, ButtonState::Up});
    // An ASSERT, because front() on an empty vector is undefined.
    ASSERT_FALSE(window->calls().empty());
    EXPECT_EQ(window->calls().front(), c.question);
    EXPECT_EQ(window->visible(), c.rule == TrayClickHides::ActiveWindow);
  }
}

TEST(CreateTray, KeepsNoStrongReferenceToTheApplication) {
  auto app = std::make_shared<InMemoryApplication>();
  ASSERT_TRUE(create_tray(app).ok());
  auto config = app->trays().front();  // outlives the application below
  std::weak_ptr<InMemoryApplication> weak = app;
  app.reset();
  // The copied handlers are still alive here, so a shared_ptr captured by one of them would keep
  // the application from expiring.
  EXPECT_TRUE(weak.expired());
  InMemoryApplication other;
  config.on_menu_event(other, "quit");  // the original application is gone: nothing happens
  // The handler acts on the application it was made for, not on the one passed in the call.
  EXPECT_TRUE(other.exit_codes().empty());
}

// The shell's failure comes back as the result, with its message unchanged.
TEST(CreateTray, ReturnsTheShellsError) {
  auto app = std::make_shared<InMemoryApplication>();
  app->fail_add_tray("no status notifier here");
  auto result = create_tray(app);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "no status notifier here");
}

}  // namespace
}  // namespace tidewell_desktop
