// The main window's rules for whatever shows the tray, against an in-memory application: close
// hides while a host shows the icon, minimises without one and quits where minimising is
// ignored; a background launch starts minimised without a host; the title bar's menu and the
// quit key; the lifecycle events of the host-less state.
#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/acceptance_recorder.hpp"
#include "support/in_memory_shell.hpp"
#include "support/poll_until.hpp"
#include "support/tray_menu.hpp"
#include "window_policy/main_window_rules.hpp"

namespace tidewell_desktop {
namespace {

using shell::TrayHostState;
using testing::InMemoryApplication;
using testing::InMemoryWindow;
using window_policy::MainWindowRules;
using Start = MainWindowRules::Start;

// Fixture that drives the window rules through the handlers they install on an in-memory window,
// then checks the calls, exit codes and events left behind. A test prepares the window, calls
// make() to create and attach the rules, feeds in host states and then acts through close(), the
// title bar menu or the quit handler. Window calls and exit codes are read from the in-memory
// objects, while events travel through a temporary file. make() uses whatever app holds at that
// moment, so a test that replaces app and window must do so before calling it.
struct Rules : ::testing::Test {
  std::shared_ptr<InMemoryApplication> app = std::make_shared<InMemoryApplication>();
  std::shared_ptr<InMemoryWindow> window = app->add_window("main");
  // Must stay declared before recorder: members initialise in declaration order, and recorder
  // opens this path.
  std::string events_path = make_events_file();
  AcceptanceRecorder recorder{std::fopen(events_path.c_str(), "a")};  // its copies share the file

  static std::string make_events_file() {
    std::string path = (std::filesystem::temp_directory_path() / "rules-events-XXXXXX").string();
    // mkstemp creates the file and replaces the X characters in place, so path holds the real name
    // afterwards. The descriptor is closed because recorder opens the file again by name.
    const int fd = ::mkstemp(path.data());
    if (fd >= 0) ::close(fd);
    return path;
  }
  void TearDown() override { std::filesystem::remove(events_path); }
  // Atomic because the uninstall callback increments it on another thread while the test polls it.
  std::atomic<int> uninstalls{0};

  std::shared_ptr<MainWindowRules> make(Start start = Start::Shown) {
    auto rules = MainWindowRules::create(app, recorder, std::make_shared<window_policy::UninstallFlow>([this] {
                                           ++uninstalls;
                                           // False stands for an uninstall that was refused.
                                           return false;
                                         }),
                                         start);
    rules->attach();
    return rules;
  }

  // Reads the file from its start on each call, so the result covers everything recorded so far in
  // the test, by every rules object made in it.
  std::vector<std::string> events() const {
    std::vector<std::string> names;
    std::ifstream file(events_path);
    for (std::string text; std::getline(file, text);) {
      // Takes the first string value on the line. In {"x":"tray-host-absent"} the match is at 4,
      // so start is 6, the closing quote is at 22 and the name is the 16 characters between. A
      // space after the colon would break the match.
      const auto start = text.find(":\"") + 2;
      names.push_back(text.substr(start, text.find('"', start) - start));
    }
    return names;
  }

  shell::CloseAction close() {
    auto handler = window->close_handler();
    EXPECT_TRUE(handler);
    // A missing handler yields Allow, so callers expecting Prevent fail as well instead of calling
    // an empty function.
    return handler ? handler() : shell::CloseAction::Allow;
  }

  // Joins id and label so that one comparison checks both, along with the order of the entries.
  static std::vector<std::string> ids(const std::vector<shell::MenuEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) out.push_back(entry.id + "=" + entry.label);
    return out;
  }
};

TEST_F(Rules, CloseFollowsTheHostAndWhetherTheWindowManagerMinimises) {
  struct Case {
    const char* name;
    std::vector<TrayHostState> told;  // what the tray reported, in order
    bool wm_minimizes;
    std::vector<std::string> calls;
    std::vector<int> exit_codes;
  };
  // The last two cases share a window manager that ignores minimising. With the host absent, the
  // close tries to minimise and then quits with 0; once the host is back, the close hides and
  // nothing quits, so the latest report decides.
  const std::vector<Case> cases = {
      {"host not known yet", {}, true, {"hide"}, {}},
      {"host present", {TrayHostState::Present}, true, {"hide"}, {}},
      {"no host, minimised", {TrayHostState::Absent}, true, {"minimize_and_confirm"}, {}},
      {"no host, minimising ignored", {TrayHostState::Absent}, false, {"minimize_and_confirm"}, {0}},
      {"host came back", {TrayHostState::Absent, TrayHostState::Present}, false, {"hide"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new application for each case keeps exit codes and handlers from carrying over.
    app = std::make_shared<InMemoryApplication>();
    window = app->add_window("main");
    window->set_visible(true);
    window->honour_minimize(c.wm_minimizes);
    auto rules = make();
    for (auto state : c.told) rules->host_changed(state);
    // Host news can itself reach the window, so earlier calls are dropped and only those made by
    // the close are compared.
    window->clear_calls();
    EXPECT_EQ(close(), shell::CloseAction::Prevent);
    std::vector<std::string> calls;
    for (const auto& call : window->calls()) {
      // The visibility query changes nothing, so it is left out of the expected calls.
      if (call != "is_visible") calls.push_back(call);
    }
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(app->exit_codes(), c.exit_codes);
  }
}

TEST_F(Rules, ClosingNeverLetsTheWindowGoEvenWhenTheHideFails) {
  window->set_visible(true);
  auto rules = make();
  EXPECT_EQ(close(), shell::CloseAction::Prevent);
  EXPECT_FALSE(window->visible());
  // From here window requests fail. The second close must still answer Prevent, and the failure
  // must not turn into a quit.
  window->fail_requests();
  EXPECT_EQ(close(), shell::CloseAction::Prevent);
  EXPECT_TRUE(app->exit_codes().empty());
}

TEST_F(Rules, WhereMinimisingIsIgnoredClosingQuitsAndSaysSo) {
  window->set_visible(true);
  window->honour_minimize(false);
  auto rules = make();
  rules->host_changed(TrayHostState::Absent);
  close();
  EXPECT_EQ(app->exit_codes(), std::vector<int>{0});
  EXPECT_EQ(events(), (std::vector<std::string>{"tray-host-absent", "close-quits-unminimizable"}));
}

TEST_F(Rules, TheTitleBarMenuOffersUninstallAndQuitOnlyWhileNoHostShowsTheIcon) {
  window->set_visible(true);
  auto rules = make();
  // Before any host report the menu is empty, just as it is with a host present.
  EXPECT_TRUE(window->title_bar_menu().empty());
  rules->host_changed(TrayHostState::Absent);
  // Builds the same "id=label" form as ids(), so the title bar entries must match the tray's own
  // third and fourth entries in wording and order.
  const auto entry = [](const testing::TrayMenuEntry& e) { return std::string(e.id) + "=" + std::string(e.label); };
  EXPECT_EQ(ids(window->title_bar_menu()),
            (std::vector<std::string>{entry(testing::kTrayMenu[2]), entry(testing::kTrayMenu[3])}));
  window->activate_title_bar_entry("uninstall");
  // The uninstall runs on a thread of its own, as from the tray.
  ASSERT_TRUE(testing::poll_until([&] { return uninstalls > 0; }));
  EXPECT_EQ(uninstalls, 1);
  EXPECT_TRUE(app->exit_codes().empty()) << "a refused uninstall leaves the program running";
  window->activate_title_bar_entry("quit");
  EXPECT_EQ(app->exit_codes(), std::vector<int>{0});

  rules->host_changed(TrayHostState::Present);
  EXPECT_TRUE(window->title_bar_menu().empty());
  EXPECT_EQ(events(), (std::vector<std::string>{"tray-host-absent", "tray-host-back"}));
}

TEST_F(Rules, ABackgroundLaunchStartsMinimisedOnlyWithoutAHost) {
  {
    auto rules = make(Start::Background);
    rules->host_changed(TrayHostState::Absent);
    // The calls are not cleared after make(), so this exact list also shows that attaching made no
    // recorded call on the window.
    EXPECT_EQ(window->calls(), (std::vector<std::string>{"is_visible", "show_minimized"}));
    EXPECT_EQ(events(), (std::vector<std::string>{"tray-host-absent", "window-started-minimized"}));
  }
  // The second launch needs an untouched window, since the first one is already shown minimised.
  app = std::make_shared<InMemoryApplication>();
  window = app->add_window("main");
  auto rules = make(Start::Background);
  rules->host_changed(TrayHostState::Present);
  EXPECT_FALSE(window->visible()) << "with a host the window waits in the tray";
}

TEST_F(Rules, AWindowPutAwayInTheTrayComesToTheTaskListWhenTheHostLeaves) {
  window->set_visible(true);
  auto rules = make();
  rules->host_changed(TrayHostState::Present);
  close();
  EXPECT_FALSE(window->visible());
  rules->host_changed(TrayHostState::Absent);
  EXPECT_TRUE(window->visible());
  EXPECT_TRUE(window->minimized());
  // A shown window is left where it is.
  window->clear_calls();
  rules->host_changed(TrayHostState::Present);
  (void)window->unminimize();  // the person brought it back
  rules->host_changed(TrayHostState::Absent);
  // Looks only for the forbidden call, because other calls, such as visibility queries, are
  // acceptable here.
  for (const auto& call : window->calls()) EXPECT_NE(call, "show_minimized");
}

TEST_F(Rules, NoTrayAtAllCountsAsNoHost) {
  window->set_visible(true);
  window->honour_minimize(false);
  auto rules = make();
  rules->tray_unavailable();
  rules.reset();  // no tray holds them: the window must
  // The test's own pointer is gone, so the menu and the close handler work only if the window's
  // side keeps alive what they need.
  EXPECT_FALSE(window->title_bar_menu().empty());
  close();
  EXPECT_EQ(app->exit_codes(), std::vector<int>{0}) << "closing must never hide a window nothing brings back";
}

TEST_F(Rules, TheQuitKeyQuitsWithZero) {
  // No host state is reported first: the quit key must not depend on one.
  auto rules = make();
  auto quit = window->quit_handler();
  ASSERT_TRUE(quit);
  quit();
  EXPECT_EQ(app->exit_codes(), std::vector<int>{0});
}

TEST_F(Rules, RepeatedHostNewsRecordsEachChangeOnce) {
  auto rules = make();
  rules->host_changed(TrayHostState::Present);  // the usual start: nothing to record
  rules->host_changed(TrayHostState::Absent);
  rules->host_changed(TrayHostState::Absent);
  rules->host_changed(TrayHostState::Present);
  rules->host_changed(TrayHostState::Present);
  // Five reports give two events: the first Present is silent, Absent is recorded, its repeat is
  // not, the return is recorded, and its repeat is not.
  EXPECT_EQ(events(), (std::vector<std::string>{"tray-host-absent", "tray-host-back"}));
}

}  // namespace
}  // namespace tidewell_desktop
