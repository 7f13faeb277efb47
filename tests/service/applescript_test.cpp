/*
 * Checks the scripts handed to osascript for dialogs, notices and administrator commands, and how
 * each run's outcome is turned into a result. The text tests call the quoting functions directly.
 * The fixture's tests set up the sandbox's environment or PATH first, call one function, and then
 * mostly read back the recorded osascript call to compare its arguments, parsed script and
 * streams. Expected scripts are written out in full and compared exactly, so a change of wording,
 * button order or default button has to be made here as well.
 */
#include "service/macos/applescript.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "service/service_install.hpp"
#include "standin_sandbox.hpp"
#include "stream_checks.hpp"

using namespace tidewell_desktop;
using namespace tidewell_desktop::platform::macos_layer;
using tidewell_test::Stream;
using tidewell_test::streams_are;

namespace {

const std::string kConsentScript =
    "display dialog \"Tidewell runs a background service so transfers keep working before login and for every "
    "user on this machine. Install it now? (administrator password required)\" with title \"Tidewell\" buttons "
    "{\"Not Now\", \"Install\"} default button \"Install\" with icon caution";

// Takes text that is already escaped, so callers write the escaped form by hand and a mistake in
// escape_applescript cannot hide in the expected value. The default button is Cancel, whereas the
// consent dialog defaults to Install.
std::string uninstall_script(const std::string& escaped) {
  return "display dialog \"" + escaped +
         "\" with title \"Tidewell\" buttons {\"Cancel\", \"Uninstall\"} default button \"Cancel\" with icon caution";
}

// GoogleTest builds a new fixture object for each test, so every test has its own sandbox.
class AppleScriptTest : public ::testing::Test {
 protected:
  tidewell_test::StandinSandbox sandbox;
};

}  // namespace

// The order matters: were quotes escaped first, the backslash put before a quote would itself be
// doubled, and the quote would then end the AppleScript string early. Newlines, single quotes and
// bytes that are not UTF-8 pass through unchanged.
TEST(AppleScriptText, EscapesBackslashesBeforeQuotes) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"C:\\dir", "C:\\\\dir"},
      {"\\\"", "\\\\\\\""},  // a backslash then a quote: three backslashes and the quote
      {"line\nfeed, it's 'quoted'\n\n", "line\nfeed, it's 'quoted'\n\n"},
      {"\xC3\xA9\xFF", "\xC3\xA9\xFF"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_applescript(c.text), c.escaped) << c.text;
}

// Nothing can be escaped inside a single-quoted shell word, so each quote closes the word, adds an
// escaped quote and opens it again. Dollar signs, backticks and backslashes need no treatment
// there, and empty text still yields a pair of quotes, so the argument is not lost.
TEST(AppleScriptText, SingleQuotedShellWords) {
  EXPECT_EQ(shell_single_quote("/Applications/Tidewell.app/tidewell"), "'/Applications/Tidewell.app/tidewell'");
  EXPECT_EQ(shell_single_quote("/Users/bob/Bob's Apps/tidewell"), "'/Users/bob/Bob'\\''s Apps/tidewell'");
  EXPECT_EQ(shell_single_quote("''"), "''\\'''\\'''");
  EXPECT_EQ(shell_single_quote(""), "''");
  EXPECT_EQ(shell_single_quote("$(x) `y` \"z\" \\"), "'$(x) `y` \"z\" \\'");
  // Bytes that are not UTF-8 become U+FFFD before quoting.
  EXPECT_EQ(shell_word_for_path(std::filesystem::path("/opt/a\xFF"
                                                      "b/tidewell")),
            "'/opt/a\xEF\xBF\xBD"
            "b/tidewell'");
}

TEST_F(AppleScriptTest, ConsentAnsweredInstallOrNotNow) {
  struct Case {
    const char* button;
    bool expected;
  };
  for (const Case c : {Case{"Install", true}, Case{"Not Now", false}, Case{"!cancel", false}}) {
    // Forgets the previous row's run, so that the count of one below belongs to this row alone.
    sandbox.clear_calls();
    sandbox.set_env("TW_OSASCRIPT_BUTTON", c.button);
    EXPECT_EQ(confirm_dialog(kInstallConsentQuestion), c.expected) << c.button;
    const auto calls = sandbox.calls();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].program(), "osascript");
    EXPECT_EQ(calls[0].argv0(), "osascript");
    EXPECT_EQ(calls[0].args(), (std::vector<std::string>{"-e", kConsentScript}));
    // The answer is read from the output, so that is captured; the input is null, so the dialog's
    // run cannot consume ours.
    EXPECT_TRUE(streams_are(calls[0], Stream::Null, Stream::Captured, Stream::Captured));
  }
}

TEST_F(AppleScriptTest, UninstallConfirmationAnsweredUninstallOrCancel) {
  const std::string question = "Remove it?\n\nSay \"yes\" or C:\\no.";
  // The same question with its two quotes and one backslash escaped by hand; the newlines stay as
  // they are.
  const std::string script = uninstall_script("Remove it?\n\nSay \\\"yes\\\" or C:\\\\no.");
  struct Case {
    const char* button;
    bool expected;
  };
  // "!cancel" is how the real program reports a button named Cancel: an error status.
  for (const Case c : {Case{"Uninstall", true}, Case{"Cancel", false}, Case{"!cancel", false}}) {
    sandbox.clear_calls();
    sandbox.set_env("TW_OSASCRIPT_BUTTON", c.button);
    EXPECT_EQ(confirm_uninstall_dialog(question), c.expected) << c.button;
    const auto calls = sandbox.calls();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].args(), (std::vector<std::string>{"-e", script}));
    EXPECT_EQ(calls[0].script().at("text"), question) << "the dialog shows the text unchanged";
    EXPECT_TRUE(streams_are(calls[0], Stream::Null, Stream::Captured, Stream::Captured));
  }
}

TEST_F(AppleScriptTest, AnswerMustComeWithSuccessStatus) {
  // The right words on the output do not count when the run failed.
  const auto fake = sandbox.root() / "bin" / "osascript";
  std::filesystem::create_directories(fake.parent_path());
  {
    // The inner scope closes the stream before the script is run, which flushes its text; on
    // Linux, a file still open for writing cannot be executed.
    std::ofstream script(fake);
    script << "#!/bin/sh\necho 'button returned:Install'\nexit 1\n";
  }
  // A file made through ofstream has no execute permission, so it must be added before the script
  // can be started.
  std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
  // The fake's directory comes first, so the search finds it ahead of any other osascript.
  sandbox.set_path({fake.parent_path(), "/usr/bin", "/bin"});
  EXPECT_FALSE(confirm_dialog("Install?"));
  EXPECT_FALSE(confirm_uninstall_dialog("Uninstall?"));
}

TEST_F(AppleScriptTest, NoticeInheritsOurStreamsAndIgnoresTheOutcome) {
  // Makes the run end in an error; notify must still return normally, since a notice has no answer
  // to act on.
  sandbox.set_env("TW_OSASCRIPT_BUTTON", "!cancel");
  notify("It's done:\n\"C:\\x\"");
  const auto calls = sandbox.calls();
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0].args(),
            (std::vector<std::string>{"-e",
                                      "display dialog \"It's done:\n\\\"C:\\\\x\\\"\" with title \"Tidewell\" "
                                      "buttons {\"OK\"} default button \"OK\""}));
  EXPECT_EQ(calls[0].script().at("buttons"), (std::vector<std::string>{"OK"}));
  EXPECT_TRUE(streams_are(calls[0], Stream::Inherited, Stream::Inherited, Stream::Inherited));
}

TEST_F(AppleScriptTest, PrivilegedRunScriptAndOutcome) {
  const std::string marker = (sandbox.root() / "ran").string();
  // The command really runs, so the marker file proves it. Its single quotes mean nothing to
  // AppleScript and appear unescaped in the expected script, while the prompt's double quotes and
  // backslash are escaped.
  const std::string command = "touch '" + marker + "'";
  const std::string prompt = "Tidewell needs \"this\" \\ now.";
  ASSERT_TRUE(run_privileged(command, prompt));
  EXPECT_TRUE(std::filesystem::exists(marker));
  // Looks at the osascript runs only, so a record of any other program would not upset the count.
  const auto calls = sandbox.calls_of("osascript");
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0].args(), (std::vector<std::string>{"-e", "do shell script \"" + command +
                                                                 "\" with administrator privileges with prompt "
                                                                 "\"Tidewell needs \\\"this\\\" \\\\ now.\""}));
  EXPECT_EQ(calls[0].script().at("prompt"), prompt);
  EXPECT_EQ(calls[0].script().at("administrator"), true);
  EXPECT_TRUE(streams_are(calls[0], Stream::Inherited, Stream::Inherited, Stream::Inherited));
}

TEST_F(AppleScriptTest, PrivilegedRunFailsOnCancelledAuthenticationOrFailingCommand) {
  const std::string marker = (sandbox.root() / "ran").string();
  sandbox.set_env("TW_OSASCRIPT_AUTH", "cancel");
  EXPECT_FALSE(run_privileged("touch '" + marker + "'", "prompt"));
  EXPECT_FALSE(std::filesystem::exists(marker)) << "nothing runs without authentication";

  sandbox.set_env("TW_OSASCRIPT_AUTH", "allow");
  // With authentication granted, the command's own exit status decides: 3 gives false, 0 gives
  // true.
  EXPECT_FALSE(run_privileged("exit 3", "prompt"));
  EXPECT_TRUE(run_privileged("exit 0", "prompt"));
}

TEST_F(AppleScriptTest, WithoutOsascriptQuestionsAreDeclinedRunsFailAndNoticesAreLost) {
  const auto empty = sandbox.root() / "empty";
  std::filesystem::create_directories(empty);
  // The only directory on the PATH is empty, so osascript cannot be found or started.
  sandbox.set_path({empty});
  // Set to the accepting answer, so a refusal below can only come from the absent program and not
  // from the button.
  sandbox.set_env("TW_OSASCRIPT_BUTTON", "Install");
  EXPECT_FALSE(confirm_dialog(kInstallConsentQuestion));
  EXPECT_FALSE(confirm_uninstall_dialog("Remove?"));
  EXPECT_FALSE(run_privileged("exit 0", "prompt"));
  notify("lost");
  EXPECT_TRUE(sandbox.calls().empty());
}
