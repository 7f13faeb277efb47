// The Linux layer's service detection and administrator runs against the `systemctl`, `pkexec`
// and `tidewell` stand-ins: real child processes, the argument vectors read back from the log.
#include "service/linux/linux_service.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/linux/linux_paths.hpp"
#include "service/linux/linux_layer.hpp"
#include "standin_sandbox.hpp"

using namespace tidewell_desktop;
using namespace tidewell_desktop::platform::linux_layer;

namespace {

namespace fs = std::filesystem;
// The whole vector is compared, so an added, missing or reordered option fails. Both the detection
// test and the install test use it.
std::vector<std::string> is_enabled_args() { return {"is-enabled", "--quiet", "tidewell-agent.service"}; }

// GoogleTest builds a new fixture object for each test, so every test starts with its own sandbox.
// Tests that loop over cases share one sandbox and must reset its state and call log between rows
// themselves.
class LinuxService : public ::testing::Test {
 protected:
  // Uses the same unit name as is_enabled_args(), so the state set here is the one the check asks
  // about.
  void set_unit(std::string_view kind) const { sandbox.set_systemd(kind, "tidewell-agent.service", true); }
  // Program names in log order. Comparing the full list proves the order of the steps and also
  // that nothing else was started, which calls_of() for a single program cannot show.
  [[nodiscard]] std::vector<std::string> programs() const {
    std::vector<std::string> out;
    for (const auto& call : sandbox.calls()) out.push_back(call.program());
    return out;
  }

  tidewell_test::StandinSandbox sandbox;
};

}  // namespace

TEST_F(LinuxService, InstalledMeansTheUnitIsEnabled) {
  struct Case {
    const char* name = "";
    const char* unit_state = nullptr;  // nullptr: systemd does not know the unit
    // Handed to TW_SYSTEMCTL_EXIT for every row. Passing the empty optional as well keeps an
    // override from leaking from one row into another.
    std::optional<std::string> exit_knob;
    bool installed = false;
  };
  // The last two rows leave the unit enabled and break only the program: an exit status of 1 or
  // death by a signal must read as not installed.
  const Case cases[] = {
      {"enabled", "enabled", {}, true},
      {"disabled", "disabled", {}, false},
      {"unknown unit", nullptr, {}, false},
      {"enabled but systemctl fails", "enabled", "1", false},
      {"enabled but systemctl is killed", "enabled", "signal:9", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // The "unknown unit" row sets no state of its own. Without this removal it would still find
    // the "disabled" unit of the row before and pass without testing anything new.
    fs::remove_all(sandbox.state_dir() / "systemd", ec);
    sandbox.clear_calls();
    if (c.unit_state != nullptr) set_unit(c.unit_state);
    sandbox.set_env("TW_SYSTEMCTL_EXIT", c.exit_knob);
    EXPECT_EQ(systemd_unit_enabled(), c.installed);
    const auto calls = sandbox.calls_of("systemctl");
    // Guards the indexing below and pins the cost of a check to one child process.
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].args(), is_enabled_args());
    // Nothing of ours is read from its streams.
    EXPECT_EQ(calls[0].stdio(), (std::vector<std::string>{"/dev/null", "/dev/null", "/dev/null"}));
  }
}

TEST_F(LinuxService, MissingSystemctlIsNotInstalled) {
  set_unit("enabled");
  // The unit stays enabled and only the search path changes, so the negative answer must come from
  // systemctl not being found.
  sandbox.set_path({sandbox.root() / "empty"});
  EXPECT_FALSE(systemd_unit_enabled());
  EXPECT_TRUE(sandbox.calls().empty());
}

TEST_F(LinuxService, PkexecRunsTheHelperWithItsOwnArgumentVector) {
  // An apostrophe, a space and a double quote stay inside the one program argument.
  const fs::path helper = sandbox.root() / "Bob's \"Apps\"" / "tidewell";
  sandbox.install_helper(helper);
  EXPECT_EQ(run_helper_with_pkexec(helper, {"uninstall", "--yes"}), ElevatedOutcome::Succeeded);
  EXPECT_EQ(programs(), (std::vector<std::string>{"pkexec", "tidewell"}));
  const auto pkexec = sandbox.calls_of("pkexec");
  EXPECT_EQ(pkexec[0].args(), (std::vector<std::string>{helper.string(), "uninstall", "--yes"}));
  const auto run = sandbox.calls_of("tidewell");
  EXPECT_EQ(run[0].args(), (std::vector<std::string>{"uninstall", "--yes"}));
  EXPECT_TRUE(run[0].elevated());
}

TEST_F(LinuxService, ARelativeHelperPathReachesPkexecAbsolute) {
  const fs::path folder = sandbox.root() / "apps";
  sandbox.install_helper(folder / "tidewell");
  const auto before = fs::current_path();
  // The working directory belongs to the whole process. It is restored before anything is checked,
  // so a failing ASSERT cannot return early and leave later tests in this folder.
  fs::current_path(folder);
  const auto outcome = run_helper_with_pkexec("./tidewell", {"service", "install"});
  fs::current_path(before);
  EXPECT_EQ(outcome, ElevatedOutcome::Succeeded);
  const auto pkexec = sandbox.calls_of("pkexec");
  ASSERT_EQ(pkexec.size(), 1U);
  // Element 0 is the helper and its arguments follow. "./tidewell" run from apps must arrive as
  // <root>/apps/tidewell, with the "./" gone as well, since the strings are compared exactly.
  EXPECT_EQ(pkexec[0].args()[0], (folder / "tidewell").string());
}

TEST_F(LinuxService, DismissedOrRefusedAuthenticationIsCancelledAndRunsNothing) {
  const fs::path helper = sandbox.root() / "bin" / "tidewell";
  sandbox.install_helper(helper);
  // Both ways of not authenticating map to the same outcome, so callers cannot tell them apart.
  for (const char* auth : {"dismiss", "deny"}) {
    SCOPED_TRACE(auth);
    sandbox.clear_calls();
    sandbox.set_env("TW_PKEXEC_AUTH", auth);
    EXPECT_EQ(run_helper_with_pkexec(helper, {"service", "install"}), ElevatedOutcome::Cancelled);
    EXPECT_EQ(programs(), (std::vector<std::string>{"pkexec"}));
  }
}

TEST_F(LinuxService, AFailingHelperOrAMissingPkexecFails) {
  const fs::path helper = sandbox.root() / "bin" / "tidewell";
  sandbox.install_helper(helper);
  sandbox.set_env("TW_TIDEWELL_EXIT", "3");
  EXPECT_EQ(run_helper_with_pkexec(helper, {"service", "install"}), ElevatedOutcome::Failed);
  // Clears the exit override first, so the second failure can only be due to pkexec missing from
  // the path.
  sandbox.set_env("TW_TIDEWELL_EXIT", std::nullopt);
  sandbox.set_path({sandbox.root() / "empty"});
  EXPECT_EQ(run_helper_with_pkexec(helper, {"service", "install"}), ElevatedOutcome::Failed);
}

// The whole install of the Linux layer: pkexec, the helper, then the unit check once.
class LinuxInstall : public LinuxService {
 protected:
  // Puts the application at <root>/app/tidewell-desktop, which decides which helpers count as its
  // own. The tests build the layer from these paths in their bodies, after SetUp has run.
  void SetUp() override { paths.executable = sandbox.root() / "app" / "tidewell-desktop"; }
  SystemPaths paths = linux_system_paths();
};

TEST_F(LinuxInstall, TheApplicationsOwnHelperGetsTheChannelOptionOthersDoNot) {
  struct Case {
    fs::path helper;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {sandbox.root() / "app" / "bin" / "tidewell",
       {"service", "install", "--channel-api-url", "https://channel.tidewell.app"}},
      {sandbox.root() / "app" / "tidewell",
       {"service", "install", "--channel-api-url", "https://channel.tidewell.app"}},
      {sandbox.root() / "usr" / "bin" / "tidewell", {"service", "install"}},
  };
  const auto layer = platform::make_linux_layer(paths);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.helper);
    std::error_code ec;
    // With the unit state wiped, the true result below needs a unit that this row's helper run
    // enabled, not one left by the previous row.
    fs::remove_all(sandbox.state_dir() / "systemd", ec);
    sandbox.clear_calls();
    sandbox.install_helper(c.helper);
    EXPECT_TRUE(layer->install_service(c.helper));
    EXPECT_EQ(programs(), (std::vector<std::string>{"pkexec", "tidewell", "systemctl"}));
    EXPECT_EQ(sandbox.calls_of("tidewell")[0].args(), c.args);
    EXPECT_EQ(sandbox.calls_of("systemctl")[0].args(), is_enabled_args());
  }
}

TEST_F(LinuxInstall, SuccessIsOnlyAnEnabledUnitAfterASuccessfulRun) {
  const fs::path helper = sandbox.root() / "usr" / "bin" / "tidewell";
  sandbox.install_helper(helper);
  const auto layer = platform::make_linux_layer(paths);

  // The helper says it worked but leaves another unit behind.
  sandbox.set_env("TW_TIDEWELL_UNIT", "other.service");
  // The run itself succeeds here. The failure comes from the check that follows, which asks about
  // tidewell-agent.service and not the unit the helper enabled.
  EXPECT_FALSE(layer->install_service(helper));
  EXPECT_EQ(programs(), (std::vector<std::string>{"pkexec", "tidewell", "systemctl"}));

  // Cancelled authentication: the unit is not even asked about, although it is enabled.
  sandbox.set_env("TW_TIDEWELL_UNIT", std::nullopt);
  // Enabled on purpose: if the layer asked systemctl despite the cancelled run, it would get a yes
  // and wrongly report success.
  set_unit("enabled");
  sandbox.clear_calls();
  sandbox.set_env("TW_PKEXEC_AUTH", "dismiss");
  EXPECT_FALSE(layer->install_service(helper));
  EXPECT_EQ(programs(), (std::vector<std::string>{"pkexec"}));

  // A failing helper, with the unit enabled from before: still a failure.
  sandbox.clear_calls();
  sandbox.set_env("TW_PKEXEC_AUTH", std::nullopt);
  sandbox.set_env("TW_TIDEWELL_EXIT", "1");
  EXPECT_FALSE(layer->install_service(helper));
  // No systemctl entry: the helper's failing exit status settles the result before the unit is
  // looked at.
  EXPECT_EQ(programs(), (std::vector<std::string>{"pkexec", "tidewell"}));
}

TEST_F(LinuxInstall, UninstallRunsTheHelpersUninstallThroughPkexec) {
  const fs::path helper = sandbox.root() / "usr" / "bin" / "tidewell";
  sandbox.install_helper(helper);
  set_unit("enabled");
  const auto layer = platform::make_linux_layer(paths);
  EXPECT_TRUE(layer->run_helper_uninstall(helper));
  EXPECT_EQ(sandbox.calls_of("pkexec")[0].args(), (std::vector<std::string>{helper.string(), "uninstall", "--yes"}));
  // The unit was enabled above, so this shows the helper's run removed it and that the layer asks
  // systemd afresh.
  EXPECT_FALSE(layer->service_installed());

  sandbox.set_env("TW_PKEXEC_AUTH", "deny");
  EXPECT_FALSE(layer->run_helper_uninstall(helper));
}

// Only a helper nobody but root can change is run as administrator; anything else would hand
// the administrator's password to whatever the person's account (or another) wrote there.
TEST_F(LinuxInstall, OnlyAHelperThatOnlyRootCanChangeIsElevated) {
  // chown to another user needs root, and running as root also makes the sandbox's files
  // root-owned, which the rows expecting elevation depend on.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make root-owned and foreign-owned files";
  constexpr uid_t kNobody = 65534;
  struct Case {
    const char* name;
    // A function rather than a ready path, so each layout is built inside the loop under that
    // row's own root.
    std::function<fs::path(const fs::path& root)> lay;  // returns the helper path
    bool elevated;
  };
  const auto helper_in = [this](const fs::path& folder) {
    sandbox.install_helper(folder / "tidewell");
    return folder / "tidewell";
  };
  const Case cases[] = {
      {"root-owned file in root-owned folders", [&](const fs::path& root) { return helper_in(root / "usr" / "bin"); },
       true},
      {"a folder anyone may write",
       [&](const fs::path& root) {
         auto helper = helper_in(root / "open");
         // The file itself stays root's, but whoever can write to its folder can replace it.
         fs::permissions(root / "open", fs::perms::all);
         return helper;
       },
       false},
      {"a folder the group may write",
       [&](const fs::path& root) {
         auto helper = helper_in(root / "group");
         fs::permissions(root / "group", fs::perms::group_write, fs::perm_options::add);
         return helper;
       },
       false},
      {"a file others may write",
       [&](const fs::path& root) {
         auto helper = helper_in(root / "file");
         fs::permissions(helper, fs::perms::others_write, fs::perm_options::add);
         return helper;
       },
       false},
      {"a file the user owns",
       [&](const fs::path& root) {
         auto helper = helper_in(root / "owned");
         EXPECT_EQ(::chown(helper.c_str(), kNobody, kNobody), 0);
         return helper;
       },
       false},
      {"a folder the user owns, as ~/.local/bin",
       [&](const fs::path& root) {
         auto helper = helper_in(root / "home" / ".local" / "bin");
         // Only "home" changes owner; .local, bin and the file remain root's. The row therefore
         // passes only if the folders further up are checked too, not just the direct parent.
         EXPECT_EQ(::chown((root / "home").c_str(), kNobody, kNobody), 0);
         return helper;
       },
       false},
      {"a root-owned sticky folder anyone may write",
       [&](const fs::path& root) {
         auto helper = helper_in(root / "sticky");
         // The sticky bit stops users from renaming or deleting entries they do not own, so a
         // root-owned helper here cannot be swapped despite the open folder.
         fs::permissions(root / "sticky", fs::perms::all | fs::perms::sticky_bit);
         return helper;
       },
       true},
      {"a safe link to a helper in a folder anyone may write",
       [&](const fs::path& root) {
         auto target = helper_in(root / "open-target");
         // The link and its folder are fine and only the target's folder is open, so the check has
         // to follow the link.
         fs::permissions(root / "open-target", fs::perms::all);
         fs::create_directories(root / "safe");
         fs::create_symlink(target, root / "safe" / "tidewell");
         return root / "safe" / "tidewell";
       },
       false},
      {"a safe link to a safe helper",
       [&](const fs::path& root) {
         // Counterpart of the row above: being a link is no reason for refusal in itself.
         auto target = helper_in(root / "opt" / "tidewell");
         fs::create_directories(root / "linked");
         fs::create_symlink(target, root / "linked" / "tidewell");
         return root / "linked" / "tidewell";
       },
       true},
  };
  const auto layer = platform::make_linux_layer(paths);
  // Notices are refused on the thread that owns the UI loop instead of waiting for a person.
  ASSERT_TRUE(g_main_context_acquire(nullptr));
  // Numbers the roots cases/0, cases/1 and so on, so the owners and modes set for one row cannot
  // affect another.
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox.clear_calls();
    const fs::path helper = c.lay(sandbox.root() / "cases" / std::to_string(index++));
    EXPECT_EQ(elevation_refusal(helper).has_value(), !c.elevated);
    (void)layer->install_service(helper);
    (void)layer->run_helper_uninstall(helper);
    // One pkexec run for the install and one for the uninstall, or none at all when the helper is
    // refused. The log was cleared for this row, so the count is its own.
    EXPECT_EQ(sandbox.calls_of("pkexec").size(), c.elevated ? 2U : 0U);
    if (!c.elevated) {
      // Calling the runner directly shows that it refuses by itself, without relying on the layer,
      // and reports this apart from Cancelled and Failed.
      EXPECT_EQ(run_helper_with_pkexec(helper, {"service", "install"}), ElevatedOutcome::Refused);
      EXPECT_TRUE(sandbox.calls_of("pkexec").empty());
      const auto notice = untrusted_helper_notice(helper, *elevation_refusal(helper));
      EXPECT_NE(notice.find(helper.string()), std::string::npos);
      EXPECT_NE(notice.find("whole system"), std::string::npos);
    }
  }
  // Pairs with the acquire above; while this thread owns the default context, no other thread can
  // iterate it.
  g_main_context_release(nullptr);
}
