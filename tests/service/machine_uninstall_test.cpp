// The macOS layer's machine uninstall, as the tray runs it: the shared flow with the layer's
// `osascript` dialogs and privileged run, its own helper search and its Finder revert.
#include "service/machine_uninstall.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/macos/macos_paths.hpp"
#include "service/macos/macos_layer.hpp"
#include "standin_sandbox.hpp"

using namespace tidewell_desktop;

namespace {

namespace fs = std::filesystem;

// The \n escapes belong to C++, so the expected script holds two real line breaks inside its
// AppleScript literal.
const std::string kConfirmScript =
    "display dialog \"Remove Tidewell from this machine?\n\nThe Tidewell folder and any files you've received are "
    "kept.\" with title \"Tidewell\" buttons {\"Cancel\", \"Uninstall\"} default button \"Cancel\" with icon caution";
const std::string kNoHelperText =
    "Tidewell's background service couldn't be removed automatically (command-line helper not found). Run "
    "`tidewell uninstall` from a terminal to finish.";
const std::string kFailedText = "Uninstall didn't complete. You can finish from a terminal with: tidewell uninstall";

// Inserts the text without escaping it, which works because the two notices above hold apostrophes
// and backticks but no double quote or backslash.
std::string notice_script(const std::string& text) {
  return "display dialog \"" + text + "\" with title \"Tidewell\" buttons {\"OK\"} default button \"OK\"";
}

namespace finder = shell_integration::macos;

// The Finder calls of the revert write into the same log as the stand-ins, so the order of
// every step shows in one list: the sidebar list is opened (and has no entries), then the icon
// is cleared.
class LoggingFinder final : public finder::FinderPlatform {
 public:
  explicit LoggingFinder(const tidewell_test::StandinSandbox& sandbox) : sandbox_(sandbox) {}
  std::shared_ptr<void> autorelease_pool() override { return nullptr; }
  std::unique_ptr<finder::FolderImage> load_image(const std::string& /*path*/) override { return nullptr; }
  bool set_icon(const finder::FolderImage* image, const std::string& folder) override {
    sandbox_.log_marker(image == nullptr ? "clear_icon" : "set_icon", {folder});
    return true;
  }
  std::unique_ptr<finder::FavoritesList> open_list(std::string_view identifier) override {
    sandbox_.log_marker("open_list", {std::string(identifier)});
    return nullptr;
  }
  bool has_item_class() override { return false; }
  std::unique_ptr<finder::NewSidebarItem> make_item(const std::string& /*name*/,
                                                    const std::string& /*folder*/) override {
    return nullptr;
  }
  void settle(std::chrono::milliseconds /*limit*/) override {}

 private:
  const tidewell_test::StandinSandbox& sandbox_;
};

// The helper lies outside the application; the `which` stand-in names it when it is found.
class MachineUninstall : public ::testing::Test {
 protected:
  void SetUp() override {
    paths.executable = sandbox.root() / "Tidewell.app" / "Contents" / "MacOS" / "tidewell-desktop";
    paths.fixed_helper_locations = {sandbox.root() / "nowhere" / "tidewell"};
    paths.shared_folder = sandbox.root() / "Users" / "Shared" / "Tidewell";
    fs::create_directories(paths.shared_folder);
    fs::create_directories(sandbox.root() / "home");
    sandbox.set_env("HOME", (sandbox.root() / "home").string());
    std::ofstream(paths.shared_folder / "received.txt") << "kept";
    sandbox.install_helper(helper);
    sandbox.set_env("TW_WHICH_OUTPUT", helper.string() + "\n");
  }

  bool run() {
    const auto layer =
        platform::make_macos_layer(paths, {sandbox.root() / "LaunchDaemons", tidewell_test::standins_dir() / "plutil"},
                                   [this] { return std::make_unique<LoggingFinder>(sandbox); });
    return run_machine_uninstall(*layer);
  }

  // Flattens each recorded call to its program name and arguments, so a helper run reads "tidewell
  // | uninstall | --yes". The path the program was started by is left out and has to be checked
  // through argv0.
  [[nodiscard]] std::vector<std::string> sequence() const {
    std::vector<std::string> out;
    for (const auto& call : sandbox.calls()) {
      std::string line = call.program();
      for (const auto& arg : call.args()) line += " | " + arg;
      out.push_back(line);
    }
    return out;
  }

  tidewell_test::StandinSandbox sandbox;
  SystemPaths paths = macos_system_paths();
  fs::path helper = sandbox.root() / "Bob's Apps" / "tidewell";
};

// What the revert and the helper search leave in the log, between the confirmation and the rest.
std::vector<std::string> revert_and_search(const fs::path& folder) {
  return {"open_list | com.apple.LSSharedFileList.FavoriteItems", "clear_icon | " + folder.string(),
          "which | tidewell"};
}

}  // namespace

TEST_F(MachineUninstall, DeclinedConfirmationDoesNothingElse) {
  // "Cancel" reported on the output, and as the error status the real program uses.
  for (const char* answer : {"Cancel", "!cancel"}) {
    SCOPED_TRACE(answer);
    sandbox.clear_calls();
    sandbox.set_env("TW_OSASCRIPT_BUTTON", answer);
    EXPECT_FALSE(run());
    EXPECT_EQ(sequence(), (std::vector<std::string>{"osascript | -e | " + kConfirmScript}));
  }
}

TEST_F(MachineUninstall, ConfirmedWithoutHelperShowsTheNoHelperNotice) {
  sandbox.set_env("TW_OSASCRIPT_BUTTON", "Uninstall");
  sandbox.set_env("TW_WHICH_OUTPUT", std::nullopt);
  EXPECT_FALSE(run());
  auto expected = revert_and_search(paths.shared_folder);
  expected.insert(expected.begin(), "osascript | -e | " + kConfirmScript);
  expected.push_back("osascript | -e | " + notice_script(kNoHelperText));
  EXPECT_EQ(sequence(), expected);
}

TEST_F(MachineUninstall, FailedPrivilegedRunShowsTheFailureNotice) {
  // The helper lies in "Bob's Apps": its apostrophe becomes '\'' in the shell word, and that
  // backslash is doubled inside the AppleScript literal.
  std::string word_in_literal = "'";
  word_in_literal.append((sandbox.root() / "Bob").string()).append("'\\\\''s Apps/tidewell'");
  const std::string script = "osascript | -e | do shell script \"" + word_in_literal +
                             " uninstall --yes\" with administrator privileges with prompt \"Tidewell needs to "
                             "remove its background service.\"";
  sandbox.set_env("TW_OSASCRIPT_BUTTON", "Uninstall");

  const auto around = [&](std::vector<std::string> after) {
    auto steps = revert_and_search(paths.shared_folder);
    steps.insert(steps.begin(), "osascript | -e | " + kConfirmScript);
    steps.insert(steps.end(), after.begin(), after.end());
    return steps;
  };

  sandbox.set_env("TW_OSASCRIPT_AUTH", "cancel");
  EXPECT_FALSE(run());
  EXPECT_EQ(sequence(), around({script, "osascript | -e | " + notice_script(kFailedText)}));

  sandbox.clear_calls();
  sandbox.set_env("TW_OSASCRIPT_AUTH", "allow");
  sandbox.set_env("TW_TIDEWELL_EXIT", "1");
  EXPECT_FALSE(run());
  EXPECT_EQ(sequence(),
            around({script, "tidewell | uninstall | --yes", "osascript | -e | " + notice_script(kFailedText)}));
}

TEST_F(MachineUninstall, SuccessfulUninstallShowsNoNoticeAndKeepsTheSharedFolder) {
  sandbox.set_env("TW_OSASCRIPT_BUTTON", "Uninstall");
  EXPECT_TRUE(run());
  const auto seq = sequence();
  ASSERT_EQ(seq.size(), 6U);
  EXPECT_EQ(std::vector<std::string>(seq.begin() + 1, seq.begin() + 4), revert_and_search(paths.shared_folder));
  EXPECT_EQ(seq[4].rfind("osascript | -e | do shell script ", 0), 0U) << seq[4];
  EXPECT_EQ(seq[5], "tidewell | uninstall | --yes");
  const auto helper_calls = sandbox.calls_of("tidewell");
  EXPECT_EQ(helper_calls.at(0).argv0(), helper.string());
  EXPECT_TRUE(helper_calls.at(0).elevated());
  EXPECT_TRUE(fs::exists(paths.shared_folder / "received.txt"));
}

TEST_F(MachineUninstall, WithoutOsascriptTheFlowStopsAtTheQuestion) {
  const auto empty = sandbox.root() / "empty";
  fs::create_directories(empty);
  sandbox.set_path({empty});
  EXPECT_FALSE(run());
  EXPECT_TRUE(sandbox.calls().empty()) << "no revert, no search, no notice";
}
