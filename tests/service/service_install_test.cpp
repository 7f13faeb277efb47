#include "service/macos/privileged_helper.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "standin_sandbox.hpp"
#include "stream_checks.hpp"

using namespace tidewell_desktop;
using namespace tidewell_desktop::platform::macos_layer;

namespace {

namespace fs = std::filesystem;
const std::vector<std::string> kWithChannel{"service", "install", "--channel-api-url", "https://channel.tidewell.app"};
const std::vector<std::string> kWithoutChannel{"service", "install"};

// Builds the AppleScript text expected after osascript's -e. The caller passes helper_word with
// its shell quotes already on, such as 'tidewell' in single quotes, because nothing is escaped
// here.
std::string install_script(const std::string& helper_word, bool channel) {
  return "do shell script \"" + helper_word + " service install" +
         (channel ? " --channel-api-url https://channel.tidewell.app" : "") +
         "\" with administrator privileges with prompt \"Tidewell needs to install its background service.\"";
}

// The application lives in <root>/Tidewell.app/Contents/MacOS; the helper stand-in installs a
// real property list into the test's LaunchDaemons folder and marks the daemon loaded.
class ElevatedInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    paths.executable = macos() / "tidewell-desktop";
    launchd.launch_daemons_dir = sandbox.root() / "LaunchDaemons";
    launchd.plutil = tidewell_test::standins_dir() / "plutil";
    sandbox.set_env("TW_TIDEWELL_LAUNCH_DAEMONS_DIR", launchd.launch_daemons_dir.string());
  }
  [[nodiscard]] fs::path macos() const { return sandbox.root() / "Tidewell.app" / "Contents" / "MacOS"; }
  // Names in the order the programs were started, read afresh from the sandbox at each call, so it
  // covers everything since the last clear_calls().
  [[nodiscard]] std::vector<std::string> programs() const {
    std::vector<std::string> out;
    for (const auto& call : sandbox.calls()) out.push_back(call.program());
    return out;
  }

  tidewell_test::StandinSandbox sandbox;
  SystemPaths paths;
  LaunchdPlaces launchd;
};

}  // namespace

TEST_F(ElevatedInstall, ChannelOptionOnlyForTheApplicationsOwnHelper) {
  struct Case {
    const char* name;
    std::string installed_at;  // relative to the sandbox root
    std::string spelled;       // how the path is handed in; empty: as installed
    std::string executable;    // relative to the sandbox root; empty: Tidewell.app/Contents/MacOS/tidewell-desktop
    // Whether the channel option is expected, both in the script text and in the arguments the
    // helper receives.
    bool channel;
  };
  const std::string app = "Tidewell.app/Contents/MacOS/";
  // The folders are compared as text, forgiving only repeated separators and "." steps. With app
  // ending in a slash, app + "/bin//tidewell" becomes Tidewell.app/Contents/MacOS//bin//tidewell
  // and still counts as the application's own, while bin/../bin/tidewell names the same file and
  // does not.
  const Case cases[] = {
      {"BinBesideExecutable", app + "bin/tidewell", "", "", true},
      {"BesideExecutable", app + "tidewell", "", "", true},
      {"RepeatedSeparatorInHelper", app + "bin/tidewell", app + "/bin//tidewell", "", true},
      {"DotInHelperFolder", app + "bin/tidewell", app + "./bin/tidewell", "", true},
      {"RepeatedSeparatorInExecutable", app + "tidewell", "", "Tidewell.app//Contents/MacOS//tidewell-desktop", true},
      {"TrailingSeparatorOnExecutable", app + "bin/tidewell", "", app + "tidewell-desktop/", true},
      {"ParentStepIsNotResolved", app + "bin/tidewell", app + "bin/../bin/tidewell", "", false},
      {"LinkedFolderIsNotResolved", app + "bin/tidewell", "Linked/bin/tidewell", "", false},
      {"DeeperInsideBin", app + "bin/x/tidewell", "", "", false},
      {"AboveTheExecutable", "Tidewell.app/Contents/tidewell", "", "", false},
      {"Homebrew", "opt/homebrew/bin/tidewell", "", "", false},
      {"ExecutableWithoutFolder", app + "bin/tidewell", "", "tidewell-desktop", false},
  };
  fs::create_directories(macos());
  // Linked/bin/tidewell reaches the very file under MacOS/bin, so that case differs from the first
  // one in spelling alone.
  fs::create_directory_symlink(macos(), sandbox.root() / "Linked");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the property list written by the previous case's helper, which could otherwise confirm
    // an install that this case never made.
    fs::remove_all(launchd.launch_daemons_dir);
    sandbox.set_launchd("loaded", "com.tidewell.agent", false);
    sandbox.install_helper(sandbox.root() / c.installed_at);
    const std::string helper = (sandbox.root() / (c.spelled.empty() ? c.installed_at : c.spelled)).string();
    // The bare name is not joined to the sandbox root, since the case needs an executable path
    // that has no folder part.
    paths.executable = c.executable.empty()                 ? macos() / "tidewell-desktop"
                       : c.executable == "tidewell-desktop" ? fs::path("tidewell-desktop")
                                                            : sandbox.root() / c.executable;
    sandbox.clear_calls();

    EXPECT_TRUE(elevated_service_install(helper, paths, launchd));

    const auto calls = sandbox.calls();
    // An assertion that stops the test, because the checks below index into the calls.
    ASSERT_EQ(calls.size(), 5U);
    EXPECT_EQ(calls[0].args(), (std::vector<std::string>{"-e", install_script("'" + helper + "'", c.channel)}));
    EXPECT_EQ(calls[1].program(), "tidewell");
    EXPECT_EQ(calls[1].argv0(), helper);
    EXPECT_EQ(calls[1].args(), c.channel ? kWithChannel : kWithoutChannel);
    EXPECT_TRUE(calls[1].elevated());
    EXPECT_EQ(programs(), (std::vector<std::string>{"osascript", "tidewell", "plutil", "launchctl", "launchctl"}))
        << "the install is confirmed by asking for the service again";
    fs::remove(sandbox.root() / c.installed_at);
  }
}

// The path passes through two layers of quoting, the shell's and AppleScript's. An apostrophe
// would end a single-quoted shell word, the double quotes and the backslash matter inside an
// AppleScript string, and $(x) would be run by an unquoted shell. Finding the exact path in argv0
// shows that both layers were undone correctly.
TEST_F(ElevatedInstall, HelperPathWithApostropheQuotesAndSpacesStaysOneWord) {
  const fs::path helper = sandbox.root() / "Bob's \"Beta\" Apps" / "a\\b $(x)" / "tidewell";
  sandbox.install_helper(helper);
  EXPECT_TRUE(elevated_service_install(helper, paths, launchd));
  const auto calls = sandbox.calls_of("tidewell");
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0].argv0(), helper.string());
  EXPECT_EQ(calls[0].args(), kWithoutChannel);
}

// No helper is installed here, and the bare name is still quoted in the script. Without a folder
// it cannot be matched to the application, so the channel option is left out.
TEST_F(ElevatedInstall, HelperWithoutFolderIsFoundThroughTheSearchPath) {
  EXPECT_TRUE(elevated_service_install("tidewell", paths, launchd));
  const auto calls = sandbox.calls_of("tidewell");
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0].args(), kWithoutChannel);
  EXPECT_EQ(sandbox.calls_of("osascript").at(0).args().at(1), install_script("'tidewell'", false));
}

// The helper is installed, so its absence from the calls comes from the cancelled prompt and not
// from a missing file.
TEST_F(ElevatedInstall, CancelledAuthenticationSkipsHelperAndDetection) {
  const fs::path helper = macos() / "bin" / "tidewell";
  sandbox.install_helper(helper);
  sandbox.set_env("TW_OSASCRIPT_AUTH", "cancel");
  EXPECT_FALSE(elevated_service_install(helper, paths, launchd));
  EXPECT_EQ(programs(), std::vector<std::string>{"osascript"});
}

// The property list and the loaded state are put in place first, so that false can only come from
// the helper's exit status and not from a service that was not found.
TEST_F(ElevatedInstall, FailingHelperIsFalseEvenWithTheServiceAlreadyThere) {
  const fs::path helper = macos() / "bin" / "tidewell";
  sandbox.install_helper(helper);
  sandbox.write_daemon_plist(launchd.launch_daemons_dir / "com.tidewell.agent.plist", helper.string());
  sandbox.set_launchd("loaded", "com.tidewell.agent", true);
  sandbox.set_env("TW_TIDEWELL_EXIT", "1");
  EXPECT_FALSE(elevated_service_install(helper, paths, launchd));
  EXPECT_EQ(programs(), (std::vector<std::string>{"osascript", "tidewell"})) << "detection is not asked";
}

TEST_F(ElevatedInstall, HelperSuccessWithoutAUsableServiceIsFalse) {
  const fs::path helper = macos() / "bin" / "tidewell";
  sandbox.install_helper(helper);

  sandbox.set_launchd("disabled", "com.tidewell.agent", true);
  EXPECT_FALSE(elevated_service_install(helper, paths, launchd)) << "installed but disabled";
  // The helper did its work, so the false above comes from the disabled state.
  EXPECT_TRUE(fs::exists(launchd.launch_daemons_dir / "com.tidewell.agent.plist"));

  sandbox.set_launchd("disabled", "com.tidewell.agent", false);
  fs::remove_all(launchd.launch_daemons_dir);
  // Without the variable the helper has no folder to write to. Detection then ends before plutil
  // and launchctl, as the call list below shows.
  sandbox.set_env("TW_TIDEWELL_LAUNCH_DAEMONS_DIR", std::nullopt);
  sandbox.clear_calls();
  EXPECT_FALSE(elevated_service_install(helper, paths, launchd)) << "the helper wrote no property list";
  EXPECT_EQ(programs(), (std::vector<std::string>{"osascript", "tidewell"}));
}

TEST_F(ElevatedInstall, WithoutOsascriptNothingRuns) {
  const fs::path helper = macos() / "bin" / "tidewell";
  sandbox.install_helper(helper);
  const auto empty = sandbox.root() / "empty";
  fs::create_directories(empty);
  // The search path now holds only an empty folder, so osascript cannot be found. The installed
  // helper must not be started directly in its place.
  sandbox.set_path({empty});
  EXPECT_FALSE(elevated_service_install(helper, paths, launchd));
  EXPECT_TRUE(sandbox.calls().empty());
}
