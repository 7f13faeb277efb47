// The real program's tray icon, driven over the session bus the way a desktop's tray host
// drives it: properties and menu read, clicks and menu entries sent. Runs under
// with_display.sh (own X server and session bus).
//
//   whole_app_tray_test <tidewell-desktop> <x11_close_window> [gtest arguments]
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <glib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app_icon.hpp"
#include "core/process.hpp"
#include "standin_sandbox.hpp"
#include "support/main_loop.hpp"
#include "support/status_notifier_watcher.hpp"
#include "support/tray_host.hpp"
#include "support/tray_menu.hpp"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace tidewell_desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::run_for;
using testing::run_until;
using testing::StatusNotifierWatcher;
using testing::TrayHost;
using tidewell_test::StandinCall;
using tidewell_test::StandinSandbox;

std::string g_app;     // NOLINT(cert-err58-cpp): set once in main
std::string g_closer;  // NOLINT(cert-err58-cpp): set once in main

using testing::kHideWindowLabel;
using testing::kQuitLabel;
using testing::kShowWindowLabel;
using testing::kUninstallLabel;
const std::string kConfirmQuestion =
    "Remove Tidewell from this machine?\n\nThe Tidewell folder and any files you've received are kept.";
const std::string kUninstallPrompt = "Tidewell needs to remove its background service.";

// Binding to port 0 lets the kernel pick an unused port, and getsockname reads back which one. The
// socket never listens and is closed before returning, so a connection to the returned port finds
// no server of this test behind it.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One launch of the program: a copy in a folder of its own (no helper beside it unless the
// test puts one there), its own home, recorder file and output log.
class LaunchedApp {
 public:
  // Spawns the program at once, so whatever it should find at start-up has to be in place before
  // construction. A failed spawn does not throw; it leaves pid() at -1, which the fixture's
  // launch() checks.
  LaunchedApp(const fs::path& folder, const std::vector<std::string>& args = {}) : folder_(folder) {
    fs::create_directories(folder_ / "home");
    binary_ = folder_ / "tidewell-desktop";
    fs::copy_file(g_app, binary_, fs::copy_options::overwrite_existing);

    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      // Inherited HOME and TIDEWELL_ settings are dropped so that the developer's own
      // configuration cannot steer the run, and so that the values appended below are not
      // duplicates of earlier entries. Names starting with TW_ pass through.
      if (entry.starts_with("HOME=") || entry.starts_with("TIDEWELL_")) continue;
      env_strings.push_back(entry);
    }
    env_strings.push_back("HOME=" + (folder_ / "home").string());
    env_strings.push_back("TIDEWELL_DESKTOP_EVENT_LOG=" + events_path().string());
    // Nothing answers there, and without a helper the start-up flow ends at once.
    env_strings.push_back("TIDEWELL_WEB_PORT=" + std::to_string(free_port()));
    std::vector<char*> envp;
    // The pointers refer into the strings, so they are collected after the last push_back. Growing
    // env_strings later could move the strings and leave envp dangling. The argv list below is
    // built in the same order for the same reason.
    for (auto& entry : env_strings) envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_strings{binary_.string()};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argv_strings) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Standard error is duplicated from descriptor 1 after that has been opened on the log. The
    // actions run in the order added, so swapping them would send errors to the test's own output.
    // Sharing one open file also shares the write position, and neither stream overwrites the
    // other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int spawned = posix_spawn(&pid_, binary_.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The pid is unspecified after a failed spawn, so it is reset to the value that the destructor
    // recognises as no process.
    if (spawned != 0) pid_ = -1;
  }

  ~LaunchedApp() {
    // A process already reaped is not signalled, as its pid may belong to another process by now.
    // The check for a positive pid matters too: kill with -1 would signal every process this user
    // may signal. SIGTERM gets ten seconds to work before SIGKILL.
    if (!exit_status_ && pid_ > 0) {
      ::kill(pid_, SIGTERM);
      if (!wait_exit(10s)) {
        ::kill(pid_, SIGKILL);
        (void)wait_exit(10s);
      }
    }
  }

  LaunchedApp(const LaunchedApp&) = delete;
  LaunchedApp& operator=(const LaunchedApp&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] const fs::path& folder() const { return folder_; }
  [[nodiscard]] fs::path events_path() const { return folder_ / "events.log"; }
  [[nodiscard]] fs::path output_path() const { return folder_ / "output.log"; }
  [[nodiscard]] std::string output() const { return read_file(output_path()); }

  [[nodiscard]] bool alive() {
    if (exit_status_) return false;
    int status = 0;
    // With WNOHANG waitpid returns 0 while the child runs and its pid once it has ended. That
    // second answer comes a single time, because it reaps the child, so the status is stored and
    // later calls answer from it.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      exit_status_ = status;
      return false;
    }
    return true;
  }

  // The raw wait status once the process has ended within the limit.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    // Polls every 20 ms and leaves as soon as alive() has reaped the process. An empty result
    // means it was still running at the deadline. A limit of zero still makes one check.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (alive() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    return exit_status_;
  }

  [[nodiscard]] std::vector<std::string> events() const {
    std::vector<std::string> names;
    std::istringstream lines(read_file(events_path()));
    for (std::string line; std::getline(lines, line);) {
      // The false argument makes the parser return a discarded value instead of throwing. A last
      // line that the program is still writing is therefore skipped, and a later call picks it up
      // once it is complete.
      const auto name = nlohmann::json::parse(line, nullptr, false);
      if (name.is_object()) names.push_back(name.value("event", ""));
    }
    return names;
  }

  // X windows of this process titled like the main window; only mapped ones when asked.
  [[nodiscard]] std::vector<std::string> windows(bool only_visible) const {
    // The pid keeps windows of other processes out, and the anchored pattern excludes titles that
    // merely contain the word. If xdotool cannot be run the list is empty, which looks the same to
    // callers as having no window.
    std::vector<std::string> args{"search"};
    if (only_visible) args.emplace_back("--onlyvisible");
    args.insert(args.end(), {"--pid", std::to_string(pid_), "--name", "^Tidewell$"});
    const auto result =
        process::run({"xdotool", args, process::Stdio::Null, process::Stdio::Capture, process::Stdio::Null});
    std::vector<std::string> ids;
    if (!result.ok()) return ids;
    std::istringstream words(result.value().out);
    for (std::string id; words >> id;) ids.push_back(id);
    return ids;
  }

  [[nodiscard]] bool window_visible() const { return !windows(true).empty(); }

 private:
  fs::path folder_;
  fs::path binary_;
  pid_t pid_ = -1;
  // Empty until alive() has seen the process end, then the raw wait status, to be read with the
  // WIFEXITED family of macros.
  std::optional<int> exit_status_;
};

bool exited_with_zero(const std::optional<int>& status) {
  // WIFEXITED comes first because the exit code has a meaning only for a normal exit. A process
  // ended by a signal, and an empty status after a timeout, both count as failure.
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// The test process is the tray host: it owns the default main context, on which every bus
// call below waits.
class TrayOfTheRealApp : public ::testing::Test {
 protected:
  void SetUp() override {
    // Makes this thread the owner of the default context, which lets it run the loop that delivers
    // bus replies. TearDown releases it last, after the connection is gone and the loop has had a
    // final short run.
    ASSERT_TRUE(g_main_context_acquire(nullptr));
    auto connected = TrayHost::connect();
    ASSERT_TRUE(connected.ok()) << connected.error().message;
    host.emplace(std::move(connected).value());
  }

  void TearDown() override {
    app.reset();  // ends the program before the bus connection goes
    host.reset();
    run_for(20ms);
    g_main_context_release(nullptr);
  }

  LaunchedApp& launch(const std::vector<std::string>& args = {}) {
    // Replacing the optional's content destroys an earlier LaunchedApp first, so a second launch
    // in one test ends the previous program before the new one starts in the same folder.
    app.emplace(sandbox.root() / "app", args);
    EXPECT_GT(app->pid(), 0);
    return *app;
  }

  // The bus name of the launched program's item, once it is on the bus.
  std::string item() {
    std::string name;
    // Items are looked up by the program's pid, so another tray icon on the bus is not mistaken
    // for this one. After 30 seconds the name is still empty; the failure is non-fatal here, as a
    // gtest ASSERT needs a void function, and callers that depend on the name assert it
    // themselves.
    const bool found = run_until(
        [&] {
          auto names = host->items(app->pid());
          if (names.ok() && !names.value().empty()) name = names.value().front();
          return !name.empty();
        },
        30s);
    EXPECT_TRUE(found) << "no tray item on the bus\n" << app->output();
    return name;
  }

  void click(const std::string& name, std::string_view label) {
    auto clicked = host->click_menu_label(name, std::string(label));
    ASSERT_TRUE(clicked.ok()) << clicked.error().message;
  }

  bool wait_visible(bool visible, std::chrono::milliseconds limit = 15s) {
    // Returns at once if the window is already in the wanted state. It can therefore prove that a
    // change happened, but not that a state lasts; for the latter the tests let time pass with
    // run_for and look again.
    return run_until([&] { return app->window_visible() == visible; }, limit);
  }

  // Declared first and so destroyed last: the program's folder lies under the sandbox root and has
  // to outlast the program running from it.
  StandinSandbox sandbox;
  std::optional<TrayHost> host;
  std::optional<LaunchedApp> app;
};

TEST_F(TrayOfTheRealApp, HostsSeeTheIconTooltipAndMenu) {
  launch();
  const std::string name = item();
  ASSERT_FALSE(name.empty());

  // Hosts key their per-item settings by Id: it names the application.
  EXPECT_EQ(host->item_string(name, "Id").value_or("?"), "com.tidewell.desktop");
  EXPECT_EQ(host->item_string(name, "IconName").value_or("?"), "com.tidewell.desktop");
  auto tip = host->tooltip(name);
  ASSERT_TRUE(tip.ok()) << tip.error().message;
  EXPECT_EQ(tip.value().title, "Tidewell Agent");
  auto item_is_menu = host->item_bool(name, "ItemIsMenu");
  ASSERT_TRUE(item_is_menu.ok()) << item_is_menu.error().message;
  EXPECT_FALSE(item_is_menu.value());

  // One pixmap per size panels draw, each a square of its own size; the 32 px one is the
  // compiled-in window icon, each RGBA pixel sent as A, R, G, B.
  auto pixmaps = host->icon_pixmaps(name);
  ASSERT_TRUE(pixmaps.ok()) << pixmaps.error().message;
  std::vector<int> sides;
  for (const auto& pixmap : pixmaps.value()) {
    EXPECT_EQ(pixmap.width, pixmap.height);
    EXPECT_EQ(pixmap.argb.size(), static_cast<std::size_t>(pixmap.width) * pixmap.height * 4);
    sides.push_back(pixmap.width);
    if (pixmap.width == 32) {
      const auto& rgba = default_window_icon().rgba;
      ASSERT_EQ(pixmap.argb.size(), rgba.size());
      EXPECT_TRUE(pixmap.argb == testing::expected_argb(rgba));
    }
  }
  std::sort(sides.begin(), sides.end());
  EXPECT_EQ(sides, (std::vector<int>{16, 22, 32, 48, 64}));
  // The 64 px pixmap is drawn at its size, not the 32 px one blown up: in a blown-up picture
  // every 2x2 block is one colour.
  for (const auto& pixmap : pixmaps.value()) {
    if (pixmap.width != 64) continue;
    auto at = [&](int x, int y) {
      const std::size_t i = (static_cast<std::size_t>(y) * 64 + x) * 4;
      return std::vector<std::uint8_t>(pixmap.argb.begin() + static_cast<std::ptrdiff_t>(i),
                                       pixmap.argb.begin() + static_cast<std::ptrdiff_t>(i + 4));
    };
    int mixed_blocks = 0;
    for (int y = 0; y < 64; y += 2) {
      for (int x = 0; x < 64; x += 2) {
        if (at(x, y) != at(x + 1, y) || at(x, y) != at(x, y + 1) || at(x, y) != at(x + 1, y + 1)) ++mixed_blocks;
      }
    }
    EXPECT_GT(mixed_blocks, 50);
  }

  auto menu = host->menu(name);
  ASSERT_TRUE(menu.ok()) << menu.error().message;
  std::vector<std::string> labels;
  for (const auto& entry : menu.value().root.children) {
    labels.push_back(testing::shown_label(entry.label));
    EXPECT_TRUE(entry.enabled) << entry.label;
    EXPECT_TRUE(entry.visible) << entry.label;
    EXPECT_EQ(entry.type, "standard") << entry.label;
    EXPECT_TRUE(entry.children.empty()) << entry.label;
  }
  std::vector<std::string> expected;
  for (const auto& entry : testing::kTrayMenu) expected.emplace_back(entry.label);
  EXPECT_EQ(labels, expected);
  EXPECT_EQ(kUninstallLabel.size(), 21U);

  const auto events = app->events();
  EXPECT_NE(std::find(events.begin(), events.end(), "tray-created"), events.end());
}

TEST_F(TrayOfTheRealApp, ActivateHidesAVisibleWindowAndShowsAHiddenOne) {
  launch();
  const std::string name = item();
  ASSERT_TRUE(wait_visible(true)) << "a normal launch shows its window";
  // The ids are taken while the window is shown. A destroyed and recreated window could look the
  // same to the user, so the test later searches for this id among the unmapped windows and
  // expects it again after the second Activate.
  const auto window = app->windows(true);

  ASSERT_TRUE(host->activate(name).ok());
  EXPECT_TRUE(wait_visible(false)) << "Activate did not hide the window";
  ASSERT_EQ(window.size(), 1U);
  const auto all = app->windows(false);
  EXPECT_NE(std::find(all.begin(), all.end(), window.front()), all.end()) << "the window was destroyed, not hidden";

  ASSERT_TRUE(host->activate(name).ok());
  EXPECT_TRUE(wait_visible(true)) << "Activate did not show the window";
  EXPECT_EQ(app->windows(true), window);
  EXPECT_TRUE(app->alive());
}

TEST_F(TrayOfTheRealApp, BackgroundLaunchIsShownByActivate) {
  // A host on the bus keeps the window in the tray (without one it starts minimised).
  auto watcher = StatusNotifierWatcher::start();
  ASSERT_TRUE(watcher.ok()) << watcher.error().message;
  launch({"--background"});
  const std::string name = item();
  ASSERT_FALSE(name.empty());
  // The setup hook has decided about the window once it records how it started.
  ASSERT_TRUE(run_until(
      [&] {
        const auto events = app->events();
        return std::find(events.begin(), events.end(), "window-started-hidden") != events.end();
      },
      30s))
      << app->output();
  ASSERT_TRUE(run_until([&] { return watcher.value()->count_of(name) == 1; }));
  run_for(500ms);
  EXPECT_FALSE(app->window_visible());
  ASSERT_TRUE(host->activate(name).ok());
  EXPECT_TRUE(wait_visible(true)) << "Activate did not show the hidden window";
}

TEST_F(TrayOfTheRealApp, MenuHidesAndShowsTheWindow) {
  launch();
  const std::string name = item();
  ASSERT_TRUE(wait_visible(true));

  click(name, kHideWindowLabel);
  EXPECT_TRUE(wait_visible(false)) << "Hide Window did not hide it";
  click(name, kHideWindowLabel);
  run_for(300ms);
  EXPECT_FALSE(app->window_visible());
  EXPECT_TRUE(app->alive());

  click(name, kShowWindowLabel);
  EXPECT_TRUE(wait_visible(true)) << "Show Window did not show it";
  click(name, kShowWindowLabel);
  run_for(300ms);
  EXPECT_TRUE(app->window_visible());
}

TEST_F(TrayOfTheRealApp, QuitEndsTheProgramWithStatusZero) {
  launch();
  const std::string name = item();
  ASSERT_FALSE(name.empty());
  click(name, kQuitLabel);
  const auto status = app->wait_exit(15s);
  ASSERT_TRUE(status) << "Quit did not end the program";
  EXPECT_TRUE(exited_with_zero(status)) << "wait status " << *status << "\n" << app->output();
}

// The confirmation answered by the "Cancel" button: real osascript reports it as an error, a
// plain answer of that button name must not count as consent either.
class UninstallRefused : public TrayOfTheRealApp, public ::testing::WithParamInterface<const char*> {};

TEST_P(UninstallRefused, LeavesTheProgramRunning) {
  sandbox.set_env("TW_OSASCRIPT_BUTTON", GetParam());
  launch();
  const std::string name = item();
  ASSERT_FALSE(name.empty());

  click(name, kUninstallLabel);
  const auto dialogs = sandbox.wait_for_calls("osascript", 1, 15s);
  ASSERT_EQ(dialogs.size(), 1U);
  EXPECT_EQ(dialogs[0].script().value("kind", ""), "dialog");
  EXPECT_EQ(dialogs[0].script().value("text", ""), kConfirmQuestion);
  EXPECT_EQ(dialogs[0].script().at("buttons"), nlohmann::json({"Cancel", "Uninstall"}));
  EXPECT_EQ(dialogs[0].script().value("default_button", ""), "Cancel");

  // Nothing follows the refusal: no prompt, no notice, no helper run, no exit.
  run_for(1500ms);
  EXPECT_TRUE(app->alive()) << app->output();
  EXPECT_EQ(sandbox.calls_of("osascript").size(), 1U);
  EXPECT_TRUE(sandbox.calls_of("tidewell").empty());

  // Still answering its tray.
  click(name, kHideWindowLabel);
  EXPECT_TRUE(wait_visible(false));
  click(name, kQuitLabel);
  EXPECT_TRUE(exited_with_zero(app->wait_exit(15s)));
}

INSTANTIATE_TEST_SUITE_P(Answers, UninstallRefused, ::testing::Values("!cancel", "Cancel"));

TEST_F(TrayOfTheRealApp, ConfirmedUninstallWithAHelperEndsTheProgramWithStatusZero) {
  sandbox.set_env("TW_OSASCRIPT_BUTTON", "Uninstall");
  launch();
  const std::string name = item();
  ASSERT_FALSE(name.empty());
  ASSERT_TRUE(run_until([&] { return app->output().find("cli: not found") != std::string::npos; }, 10s))
      << app->output();

  // Installed after start-up: the uninstall looks for the helper afresh.
  const fs::path helper = app->folder() / "tidewell";
  sandbox.install_helper(helper);

  click(name, kUninstallLabel);
  const auto status = app->wait_exit(30s);
  ASSERT_TRUE(status) << "the program did not end\n" << app->output();
  EXPECT_TRUE(exited_with_zero(status)) << "wait status " << *status;

  const auto scripts = sandbox.calls_of("osascript");
  ASSERT_EQ(scripts.size(), 2U);
  EXPECT_EQ(scripts[0].script().value("kind", ""), "dialog");
  EXPECT_EQ(scripts[1].script().value("kind", ""), "shell");
  EXPECT_TRUE(scripts[1].script().value("administrator", false));
  EXPECT_EQ(scripts[1].script().value("prompt", ""), kUninstallPrompt);
  EXPECT_EQ(scripts[1].script().value("command", ""),
            std::string("'").append(helper.string()).append("' uninstall --yes"));
  const auto runs = sandbox.calls_of("tidewell");
  ASSERT_EQ(runs.size(), 1U);
  EXPECT_EQ(runs[0].args(), (std::vector<std::string>{"uninstall", "--yes"}));
  EXPECT_TRUE(runs[0].elevated());
}

// Output of a program run to its end, or nothing when it failed.
std::optional<std::string> output_of(std::string program, std::vector<std::string> args) {
  const auto result = process::run(
      {std::move(program), std::move(args), process::Stdio::Null, process::Stdio::Capture, process::Stdio::Null});
  // A program that could not be started and one that ended with an error give the same empty
  // result, so callers treat both as having no answer yet.
  if (!result.ok() || !result.value().status.success()) return std::nullopt;
  return result.value().out;
}

// openbox on the test's display for as long as the object lives: iconifying needs a window
// manager, and it is what puts a minimised window in the task switcher.
class WindowManager {
 public:
  WindowManager() {
    std::string program = "openbox";
    std::string no_session = "--sm-disable";
    std::vector<char*> argv{program.data(), no_session.data(), nullptr};
    // posix_spawnp searches PATH for openbox and hands on this process's environment, through
    // which it finds the test's display. As above, a failed start is recorded as -1.
    if (posix_spawnp(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~WindowManager() {
    // Without this return a failed start would turn into kill(-1), which addresses every process
    // the user may signal. The wait below blocks until openbox is gone, so that it neither stays
    // as a zombie nor manages the next test's windows.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;
  WindowManager(WindowManager&&) = delete;
  WindowManager& operator=(WindowManager&&) = delete;

  // True once the manager has announced itself on the root window.
  [[nodiscard]] bool wait_ready() const {
    if (pid_ <= 0) return false;
    return run_until(
        [] {
          // xprop exits successfully even when the property is absent, so the text decides: a
          // value is printed with "window id", a missing property is not.
          const auto root = output_of("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
          return root && root->find("window id") != std::string::npos;
        },
        15s);
  }

 private:
  pid_t pid_ = -1;
};

// The ICCCM state the window manager gives a window: "Normal", "Iconic", or "" when it has
// none (withdrawn).
std::string wm_state(const std::string& window) {
  const auto text = output_of("xprop", {"-id", window, "WM_STATE"});
  if (!text) return "";
  const std::string marker = "window state: ";
  const auto at = text->find(marker);
  if (at == std::string::npos) return "";
  const auto end = text->find('\n', at);
  // Cuts out what stands between the marker and the end of its line. For "window state: Iconic"
  // the line ends 20 characters after at; less the 14 of the marker, 6 remain, which is "Iconic".
  return text->substr(at + marker.size(), end == std::string::npos ? std::string::npos : end - at - marker.size());
}

class TrayOfTheRealAppUnderAWindowManager : public TrayOfTheRealApp {
 protected:
  void SetUp() override {
    TrayOfTheRealApp::SetUp();
    ASSERT_TRUE(wm.wait_ready()) << "openbox did not start";
  }

  // Asks the window to close the way the window manager's close button does.
  static void close_window(const std::string& window) {
    const auto closed = process::run({g_closer, {window}});
    ASSERT_TRUE(closed.ok() && closed.value().status.success());
  }

  // Being a member, it starts openbox before SetUp runs and stops it after TearDown has ended the
  // program. The program thus has a window manager for its whole life.
  WindowManager wm;
};

TEST_F(TrayOfTheRealAppUnderAWindowManager, WithoutAHostClosingMinimisesAndWithOneItHides) {
  const std::string no_host_line =
      "No status notifier host shows the tray icon: closing the window minimises it until one appears";
  launch();
  const std::string name = item();
  ASSERT_FALSE(name.empty());
  ASSERT_TRUE(wait_visible(true));
  // The log line shows that the program has noticed the missing host. Closing the window sooner
  // would test a moment at which the choice between hiding and minimising may not have been made.
  ASSERT_TRUE(run_until([&] { return app->output().find(no_host_line) != std::string::npos; }, 10s)) << app->output();
  const auto events = app->events();
  EXPECT_NE(std::find(events.begin(), events.end(), "tray-created"), events.end());
  const std::string window = app->windows(true).at(0);
  EXPECT_EQ(wm_state(window), "Normal");

  // No host: the window goes to the task switcher, not out of reach.
  close_window(window);
  EXPECT_TRUE(run_until([&] { return wm_state(window) == "Iconic"; }, 10s)) << wm_state(window);
  EXPECT_FALSE(app->window_visible());
  EXPECT_TRUE(app->alive());

  // A host appears: the icon is registered with it, and closing hides again.
  auto watcher = StatusNotifierWatcher::start();
  ASSERT_TRUE(watcher.ok()) << watcher.error().message;
  // Registration has to be complete before the next close, because that is what switches closing
  // from minimising back to hiding.
  ASSERT_TRUE(run_until([&] { return watcher.value()->count_of(name) == 1; }));
  ASSERT_TRUE(host->activate(name).ok());
  ASSERT_TRUE(wait_visible(true)) << "Activate did not bring the minimised window back";
  EXPECT_EQ(wm_state(window), "Normal");
  close_window(window);
  EXPECT_TRUE(wait_visible(false)) << "closing did not hide the window";
  run_for(300ms);
  // A minimised window is not visible either, so the visibility check alone would accept the wrong
  // behaviour. The window manager's state tells the two apart.
  EXPECT_NE(wm_state(window), "Iconic") << "hidden, not minimised";
  const auto all = app->windows(false);
  EXPECT_NE(std::find(all.begin(), all.end(), window), all.end()) << "the window was destroyed";

  // The state began once: the host's arrival does not log it again.
  std::size_t count = 0;
  // Searching on from at + 1 finds the next occurrence. The log is read anew for each search,
  // which works because the program only adds to it while it runs.
  for (auto at = app->output().find(no_host_line); at != std::string::npos;
       at = app->output().find(no_host_line, at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 1U);
}

TEST_F(TrayOfTheRealApp, RegistersWithAWatcherAlreadyOnTheBus) {
  auto watcher = StatusNotifierWatcher::start();
  ASSERT_TRUE(watcher.ok()) << watcher.error().message;
  launch();
  const std::string name = item();
  ASSERT_FALSE(name.empty());
  EXPECT_TRUE(run_until([&] { return watcher.value()->count_of(name) == 1; }));
  // Leaves time for a second registration to arrive. The wait above ends at the first moment the
  // count is 1 and would not notice a duplicate.
  run_for(200ms);
  EXPECT_EQ(watcher.value()->count_of(name), 1U);
}

TEST_F(TrayOfTheRealApp, RegistersWhenAWatcherAppearsLater) {
  launch();
  const std::string name = item();
  ASSERT_FALSE(name.empty());
  ASSERT_TRUE(wait_visible(true));  // well past the tray's creation

  auto watcher = StatusNotifierWatcher::start();
  ASSERT_TRUE(watcher.ok()) << watcher.error().message;
  EXPECT_TRUE(run_until([&] { return watcher.value()->count_of(name) == 1; }));
}

}  // namespace
}  // namespace tidewell_desktop

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // InitGoogleTest has already removed the options it recognises, so the two program paths are
  // expected to be first among what remains.
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <tidewell-desktop> <x11_close_window> [gtest arguments]\n", argv[0]);
    return 2;
  }
  // Made absolute so that their later use does not depend on the current directory. Both are set
  // before RUN_ALL_TESTS, since launching and closing read them.
  tidewell_desktop::g_app = std::filesystem::absolute(argv[1]).string();
  tidewell_desktop::g_closer = std::filesystem::absolute(argv[2]).string();
  return RUN_ALL_TESTS();
}
