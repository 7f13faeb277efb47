// What the shared flows ask of a platform layer: the machine uninstall and the start-up
// driver's service calls reach the layer they are given, for every step and in order.
#include "service/platform_layer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "agent/task_inputs.hpp"
#include "core/linux/linux_paths.hpp"
#include "core/macos/macos_paths.hpp"
#include "service/linux/linux_layer.hpp"
#include "service/linux/uninstall_notices.hpp"
#include "service/machine_uninstall.hpp"
#include "service/macos/launchd.hpp"
#include "service/macos/macos_layer.hpp"
#include "standin_sandbox.hpp"
#include "tidewell_desktop_state_machine/state_machine.hpp"

using namespace tidewell_desktop;

namespace {

namespace fs = std::filesystem;

// Records every call; answers as the test says.
class RecordingLayer final : public platform::PlatformLayer {
 public:
  // With nothing set, the layer refuses each question, fails both service steps and finds no
  // helper. A test therefore switches on just the answers it is about.
  bool installed = false;
  bool consent = false;
  bool confirm = false;
  bool install_ok = false;
  bool uninstall_ok = false;
  std::optional<fs::path> found_helper;

  bool service_installed() override {
    note("service_installed");
    return installed;
  }
  // The record joins the method's name and its argument with one space, so comparing the lists
  // checks the question's exact text as well as the fact that it was asked.
  bool ask_install_consent(std::string_view question) override {
    note("ask_install_consent " + std::string(question));
    return consent;
  }
  bool confirm_uninstall(std::string_view question) override {
    note("confirm_uninstall " + std::string(question));
    return confirm;
  }
  void notify(std::string_view text) override { note("notify " + std::string(text)); }
  bool install_service(const fs::path& helper) override {
    note("install_service " + helper.string());
    return install_ok;
  }
  bool run_helper_uninstall(const fs::path& helper) override {
    note("run_helper_uninstall " + helper.string());
    return uninstall_ok;
  }
  void provision_shared_folder() override { note("provision_shared_folder"); }
  void revert_shared_folder_presence() override { note("revert_shared_folder_presence"); }
  // This getter, like the log place, tray rule and notice texts below, records nothing. A flow may
  // read them as often as it likes without disturbing the expected call lists.
  [[nodiscard]] SettingsLocations settings_locations() const override { return {}; }
  // Although const, this lookup is recorded, because its place among the uninstall steps is part
  // of what the tests check.
  [[nodiscard]] std::optional<fs::path> find_helper() const override {
    note("find_helper");
    return found_helper;
  }
  [[nodiscard]] std::string service_log_place() const override { return "the recording's log"; }
  [[nodiscard]] shell::TrayClickHides tray_click_hides() const override { return shell::TrayClickHides::ActiveWindow; }
  [[nodiscard]] std::string uninstall_no_helper_notice() const override { return "the recording's no-helper notice"; }
  [[nodiscard]] std::string uninstall_failed_notice(const fs::path& helper) const override {
    return "the recording's notice for " + helper.string();
  }

  // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
  [[nodiscard]] std::vector<std::string> calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  // Const so that find_helper can record too, which is why the mutex and the list below are
  // mutable. The text is taken by value and moved into the list.
  void note(std::string call) const {
    const std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mutex_;
  mutable std::vector<std::string> calls_;
};

// Spelled out here rather than taken from the code under test, so a change of wording, or of the
// blank line between the two sentences, fails the declined case and each of the others.
constexpr std::string_view kQuestion =
    "Remove Tidewell from this machine?\n\nThe Tidewell folder and any files you've received are kept.";
// The notices are the layer's own texts.
constexpr std::string_view kNoHelper = "the recording's no-helper notice";

// The stand-ins are on the search path, so that anything of the macOS layer run in the layer's
// place would show in their log.
class UninstallThroughALayer : public ::testing::Test {
 protected:
  // Must stay declared before helper, whose initializer calls sandbox.root(). Members are
  // initialized in the order of their declaration.
  tidewell_test::StandinSandbox sandbox;
  // Nothing is created at this path. The recording layer just hands it out and writes it down, so
  // a helper that does not exist is enough.
  fs::path helper = sandbox.root() / "somewhere" / "tidewell";
  std::shared_ptr<RecordingLayer> layer = std::make_shared<RecordingLayer>();
};

}  // namespace

// Runs the flow to each of its four ends. A declined question stops it at once, before the shared
// folder is touched. After consent the folder's presence is reverted before the helper is looked
// for, so that step happens even when no helper turns up. Success shows no notice.
TEST_F(UninstallThroughALayer, EveryStepIsTheLayersInTheFixedOrder) {
  struct Case {
    const char* name;
    // Here helper says whether the layer finds one, uninstall_ok is what the elevated run reports,
    // and result is what the flow must return. The declined case sets the first two to true, so
    // its false can come from the refusal alone.
    bool confirm, helper, uninstall_ok, result;
    // HELPER at the end of an entry stands for the fixture's helper path and is filled in by the
    // loop below.
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"declined", false, true, true, false, {"confirm_uninstall " + std::string(kQuestion)}},
      {"no helper",
       true,
       false,
       true,
       false,
       {"confirm_uninstall " + std::string(kQuestion), "revert_shared_folder_presence", "find_helper",
        "notify " + std::string(kNoHelper)}},
      {"elevated run failed",
       true,
       true,
       false,
       false,
       {"confirm_uninstall " + std::string(kQuestion), "revert_shared_folder_presence", "find_helper",
        "run_helper_uninstall HELPER", "notify the recording's notice for HELPER"}},
      {"removed",
       true,
       true,
       true,
       true,
       {"confirm_uninstall " + std::string(kQuestion), "revert_shared_folder_presence", "find_helper",
        "run_helper_uninstall HELPER"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh layer for each case, because the record is never cleared and found_helper would
    // otherwise carry over from the case before.
    layer = std::make_shared<RecordingLayer>();
    layer->confirm = c.confirm;
    layer->uninstall_ok = c.uninstall_ok;
    if (c.helper) layer->found_helper = helper;
    EXPECT_EQ(run_machine_uninstall(*layer), c.result);
    auto expected = c.calls;
    for (auto& call : expected) {
      // Drops the six letters of HELPER and keeps the space before them: "run_helper_uninstall
      // HELPER" has 27 characters, the first 21 stay, and the path follows. The lower-case
      // "find_helper" does not match.
      if (call.ends_with("HELPER")) call = call.substr(0, call.size() - 6) + helper.string();
    }
    EXPECT_EQ(layer->calls(), expected);
    // Nothing of another layer runs in its place.
    EXPECT_TRUE(sandbox.calls().empty());
  }
}

// The layer's three answers are set to true, against their defaults of false, so each true below
// shows that the layer's own answer came back through the call.
TEST(ServiceCallsForALayer, TheStartUpDriversCallsAreTheLayers) {
  auto layer = std::make_shared<RecordingLayer>();
  layer->installed = true;
  layer->consent = true;
  layer->install_ok = true;
  const auto calls = service_calls_for(layer);
  EXPECT_TRUE(calls.check_installed());
  EXPECT_TRUE(calls.ask_install_consent());
  EXPECT_TRUE(calls.install("/opt/tidewell"));
  // The consent call above takes no argument, yet the layer receives kInstallConsentQuestion:
  // service_calls_for supplies the question. The helper path passes through as given.
  EXPECT_EQ(layer->calls(), (std::vector<std::string>{"service_installed",
                                                      "ask_install_consent " + std::string(kInstallConsentQuestion),
                                                      "install_service /opt/tidewell"}));
}

// The machine is given the layer's log place as the shell start gives it; each layer's status for
// an installed service that never answers, byte for byte.
TEST(LayerLogPlace, EachLayerNamesItsOwnInTheUnresponsiveStatus) {
  namespace sm = tidewell_desktop_state_machine;
  struct Case {
    const char* name;
    std::shared_ptr<platform::PlatformLayer> layer;
    std::string status;
  };
  const Case cases[] = {
      {"macos",
       platform::make_macos_layer(macos_system_paths(), platform::macos_layer::launchd_places(),
                                  [] { return nullptr; }),
       "Service installed but not responding \u2014 check /Library/Application Support/tidewell/supervisor.log"},
      {"linux", platform::make_linux_layer(linux_system_paths()),
       "Service installed but not responding \u2014 check its journal (journalctl -u tidewell-agent.service)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting in WaitingAfterInstall puts the machine where one failed probe is enough to produce
    // the status, with no earlier events to replay. The log place enters through the
    // configuration, so the machine needs no knowledge of the platform.
    sm::StateMachine machine(sm::builtin_machine_config(c.layer->service_log_place()),
                             sm::state::WaitingAfterInstall{});
    // Comparing the whole vector also requires that the status is the single action returned.
    EXPECT_EQ(machine.handle(sm::event::AgentProbed{false}),
              (std::vector<sm::MachineAction>{sm::action::SetStatus{c.status}}));
  }
}

namespace {

// Writes a minimal script and its parent folders. The temporary stream closes at the end of its
// statement, before the mode is set, and the mode replaces whatever the umask left.
void make_program(const fs::path& at, fs::perms perms = fs::perms::owner_all) {
  fs::create_directories(at.parent_path());
  std::ofstream(at) << "#!/bin/sh\n";
  fs::permissions(at, perms);
}

}  // namespace

// What the Linux notices tell a person to paste: pkexec, as the layer itself runs the helper, and
// the helper by the name a shell finds only when that name runs this very file.
TEST(LinuxUninstallNotices, NameTheCommandThatRunsTheHelperFromATerminal) {
  tidewell_test::StandinSandbox sandbox;
  const fs::path root = sandbox.root();
  const fs::path packaged = root / "usr" / "lib" / "tidewell-desktop" / "bin" / "tidewell";
  // Holds both an apostrophe and a space, so a shell would misread it without quoting.
  const fs::path odd = root / "Bob's Apps" / "tidewell";
  const fs::path local_bin = root / "usr" / "local" / "bin";
  make_program(packaged);
  make_program(odd);
  make_program(local_bin / "tidewell");
  make_program(root / "other" / "tidewell");
  // Readable and writable but without an execute bit, so a shell searching for a command passes
  // over it.
  make_program(root / "not-executable" / "tidewell", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(root / "linked");
  // The link and the packaged file have different paths but are the same file, so the bare name
  // found through this folder does run the packaged helper.
  fs::create_symlink(packaged, root / "linked" / "tidewell");
  // Neither folder is created in the sandbox, so a search along this path finds no tidewell.
  const std::string system = (root / "usr" / "bin").string() + ":" + (root / "bin").string();
  struct Case {
    const char* name;
    fs::path helper;
    std::string search_path;
    std::string command;
  };
  // The first runnable match decides. With other before local_bin, the bare name would start
  // other/tidewell, so the command carries the full path; with not-executable before it, the
  // search goes on to local_bin and the short name is right. In the last case the apostrophe
  // becomes '\'', which closes the quoted part, adds an escaped quote and opens a new one.
  const std::vector<Case> cases = {
      {"the package's place, off the search path", packaged, system, "pkexec " + packaged.string() + " uninstall"},
      {"on the search path", local_bin / "tidewell", local_bin.string() + ":" + system, "pkexec tidewell uninstall"},
      {"a link on the search path to it", packaged, (root / "linked").string(), "pkexec tidewell uninstall"},
      {"another tidewell comes first", local_bin / "tidewell", (root / "other").string() + ":" + local_bin.string(),
       "pkexec " + (local_bin / "tidewell").string() + " uninstall"},
      {"a file that cannot run is skipped", local_bin / "tidewell",
       (root / "not-executable").string() + ":" + local_bin.string(), "pkexec tidewell uninstall"},
      {"a relative entry means another folder in a terminal", local_bin / "tidewell", "relative/bin",
       "pkexec " + (local_bin / "tidewell").string() + " uninstall"},
      {"a path a shell would split", odd, system,
       "pkexec '" + (root / "Bob").string() + "'\\''s Apps/tidewell' uninstall"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::linux_layer::terminal_uninstall_command(c.helper, c.search_path), c.command);
  }
}

// The layer's own texts, byte for byte, for the package's layout; the macOS layer keeps its own.
TEST(LinuxUninstallNotices, TheLinuxLayerNamesTheHelpersPlaceAndMacosKeepsItsTexts) {
  tidewell_test::StandinSandbox sandbox;
  // Pins the search path, so that a tidewell on the path of whoever runs the tests cannot turn the
  // expected full path into the bare name.
  sandbox.set_env("PATH", "/usr/bin:/bin");
  auto paths = linux_system_paths();
  paths.executable = "/usr/lib/tidewell-desktop/tidewell-desktop";
  const auto linux_layer = platform::make_linux_layer(paths);
  // No helper was found here, so the notice has to work out a place: bin/tidewell beside the
  // executable set above.
  EXPECT_EQ(linux_layer->uninstall_no_helper_notice(),
            "Tidewell's background service couldn't be removed automatically (command-line helper not found). Run "
            "`pkexec /usr/lib/tidewell-desktop/bin/tidewell uninstall` from a terminal to finish.");
  EXPECT_EQ(linux_layer->uninstall_failed_notice("/usr/lib/tidewell-desktop/bin/tidewell"),
            "Uninstall didn't complete. You can finish from a terminal with: pkexec "
            "/usr/lib/tidewell-desktop/bin/tidewell uninstall");

  const auto macos_layer =
      platform::make_macos_layer(macos_system_paths(), platform::macos_layer::launchd_places(), [] { return nullptr; });
  EXPECT_EQ(macos_layer->uninstall_no_helper_notice(),
            "Tidewell's background service couldn't be removed automatically (command-line helper not found). Run "
            "`tidewell uninstall` from a terminal to finish.");
  // The same helper path is passed as for Linux, but the macOS text does not use it and keeps the
  // bare command.
  EXPECT_EQ(macos_layer->uninstall_failed_notice("/usr/lib/tidewell-desktop/bin/tidewell"),
            "Uninstall didn't complete. You can finish from a terminal with: tidewell uninstall");
}

// A menu-bar item puts a visible window away; a panel's icon brings a covered one forward.
TEST(LayerTrayClick, EachLayerKeepsItsDesktopsRule) {
  const auto macos =
      platform::make_macos_layer(macos_system_paths(), platform::macos_layer::launchd_places(), [] { return nullptr; });
  EXPECT_EQ(macos->tray_click_hides(), shell::TrayClickHides::VisibleWindow);
  EXPECT_EQ(platform::make_linux_layer(linux_system_paths())->tray_click_hides(), shell::TrayClickHides::ActiveWindow);
}
