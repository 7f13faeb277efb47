#include "service/machine_uninstall.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "standin_sandbox.hpp"

using namespace tidewell_desktop;

namespace {

namespace fs = std::filesystem;

const std::string kConfirmScript =
    "display dialog \"Remove Tidewell from this machine?\n\nThe Tidewell folder and any files you've received are "
    "kept.\" with title \"Tidewell\" buttons {\"Cancel\", \"Uninstall\"} default button \"Cancel\" with icon caution";
const std::string kNoHelperText =
    "Tidewell's background service couldn't be removed automatically (command-line helper not found). Run "
    "`tidewell uninstall` from a terminal to finish.";
const std::string kFailedText = "Uninstall didn't complete. You can finish from a terminal with: tidewell uninstall";

std::string notice_script(const std::string& text) {
  return "display dialog \"" + text + "\" with title \"Tidewell\" buttons {\"OK\"} default button \"OK\"";
}

// The Finder revert and the helper search are doubles that write into the same log as the
// stand-ins, so the order of every step shows in one list.
class MachineUninstall : public ::testing::Test {
 protected:
  void SetUp() override {
    paths.shared_folder = sandbox.root() / "Users" / "Shared" / "Tidewell";
    fs::create_directories(paths.shared_folder);
    std::ofstream(paths.shared_folder / "received.txt") << "kept";
    sandbox.install_helper(helper);
    steps.revert_visible = [this](const fs::path& folder) { sandbox.log_marker("revert_visible", {folder.string()}); };
    steps.find_helper = [this] {
      sandbox.log_marker("find_tidewell_cli", {});
      return found;
    };
  }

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
  SystemPaths paths;
  MachineUninstallSteps steps;
  fs::path helper = sandbox.root() / "Bob's Apps" / "tidewell";
  std::optional<fs::path> found = helper;
};

}  // namespace

TEST_F(MachineUninstall, DeclinedConfirmationDoesNothingElse) {
  // "Cancel" reported on the output, and as the error status the real program uses.
  for (const char* answer : {"Cancel", "!cancel"}) {
    SCOPED_TRACE(answer);
    sandbox.clear_calls();
    sandbox.set_env("TW_OSASCRIPT_BUTTON", answer);
    EXPECT_FALSE(run_machine_uninstall(steps, paths));
    EXPECT_EQ(sequence(), (std::vector<std::string>{"osascript | -e | " + kConfirmScript}));
  }
}

TEST_F(MachineUninstall, ConfirmedWithoutHelperShowsTheNoHelperNotice) {
  sandbox.set_env("TW_OSASCRIPT_BUTTON", "Uninstall");
  found.reset();
  EXPECT_FALSE(run_machine_uninstall(steps, paths));
  EXPECT_EQ(sequence(), (std::vector<std::string>{
                            "osascript | -e | " + kConfirmScript,
                            "revert_visible | " + paths.shared_folder.string(),
                            "find_tidewell_cli",
                            "osascript | -e | " + notice_script(kNoHelperText),
                        }));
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

  sandbox.set_env("TW_OSASCRIPT_AUTH", "cancel");
  EXPECT_FALSE(run_machine_uninstall(steps, paths));
  EXPECT_EQ(sequence(), (std::vector<std::string>{
                            "osascript | -e | " + kConfirmScript,
                            "revert_visible | " + paths.shared_folder.string(),
                            "find_tidewell_cli",
                            script,
                            "osascript | -e | " + notice_script(kFailedText),
                        }));

  sandbox.clear_calls();
  sandbox.set_env("TW_OSASCRIPT_AUTH", "allow");
  sandbox.set_env("TW_TIDEWELL_EXIT", "1");
  EXPECT_FALSE(run_machine_uninstall(steps, paths));
  EXPECT_EQ(sequence(), (std::vector<std::string>{
                            "osascript | -e | " + kConfirmScript,
                            "revert_visible | " + paths.shared_folder.string(),
                            "find_tidewell_cli",
                            script,
                            "tidewell | uninstall | --yes",
                            "osascript | -e | " + notice_script(kFailedText),
                        }));
}

TEST_F(MachineUninstall, SuccessfulUninstallShowsNoNoticeAndKeepsTheSharedFolder) {
  sandbox.set_env("TW_OSASCRIPT_BUTTON", "Uninstall");
  EXPECT_TRUE(run_machine_uninstall(steps, paths));
  const auto seq = sequence();
  ASSERT_EQ(seq.size(), 5U);
  EXPECT_EQ(seq[3].rfind("osascript | -e | do shell script ", 0), 0U) << seq[3];
  EXPECT_EQ(seq[4], "tidewell | uninstall | --yes");
  const auto helper_calls = sandbox.calls_of("tidewell");
  EXPECT_EQ(helper_calls.at(0).argv0(), helper.string());
  EXPECT_TRUE(helper_calls.at(0).elevated());
  EXPECT_TRUE(fs::exists(paths.shared_folder / "received.txt"));
}

TEST_F(MachineUninstall, WithoutOsascriptTheProductionFlowStopsAtTheQuestion) {
  const auto empty = sandbox.root() / "empty";
  fs::create_directories(empty);
  sandbox.set_path({empty});
  EXPECT_FALSE(run_machine_uninstall(steps, paths));
  EXPECT_TRUE(sandbox.calls().empty()) << "no revert, no search, no notice";
  EXPECT_FALSE(run_machine_uninstall());
}
