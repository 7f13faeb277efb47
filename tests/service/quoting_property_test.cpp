// Generated paths and texts through the quoting builders, checked end to end with the osascript
// stand-in and a real `sh`: the helper gets exactly one argument equal to the path (as text), and
// every dialog and prompt text arrives unchanged.
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "core/process.hpp"
#include "service/macos/applescript.hpp"
#include "service/macos/privileged_helper.hpp"
#include "standin_sandbox.hpp"

using namespace tidewell_desktop;
using namespace tidewell_desktop::platform::macos_layer;

namespace {

// Pieces chosen for what they do to AppleScript literals and to sh: quotes of both kinds,
// backslashes, expansions, separators, blanks, line breaks, non-ASCII and broken UTF-8.
const std::vector<std::string> kPieces = {"'",
                                          "\"",
                                          "\\",
                                          "\\\"",
                                          "'\\''",
                                          "\n",
                                          "\r\n",
                                          " ",
                                          "\t",
                                          "$(touch canary)",
                                          "`touch canary`",
                                          ";",
                                          "&&",
                                          "|",
                                          "$HOME",
                                          "${IFS}",
                                          "*",
                                          "?",
                                          "~",
                                          "#",
                                          "!",
                                          "%s",
                                          "-",
                                          "a",
                                          "Z",
                                          "9",
                                          "é",
                                          "日本",
                                          "\xF0\x9F\x8C\x8A",
                                          "\xFF",
                                          "\xC3",
                                          "\xE2\x82",
                                          "\xED\xA0\x80",
                                          "\x01",
                                          "{",
                                          "}",
                                          "(",
                                          ")",
                                          "<",
                                          ">",
                                          "¬",
                                          "\\n",
                                          "\\t",
                                          "\\\\"};

class Generator {
 public:
  // The fixed seed makes a failing round repeatable. The engine's sequence is set by the C++
  // standard, but the distributions are not, so another standard library may build different texts
  // from the same seed.
  explicit Generator(unsigned seed) : rng_(seed) {}

  // Joins between one and max_pieces pieces, so the result is never empty. Neighbours can combine
  // into new sequences, such as a lone backslash followed by a double quote.
  std::string text(std::size_t max_pieces) {
    std::uniform_int_distribution<std::size_t> count(1, max_pieces);
    std::uniform_int_distribution<std::size_t> pick(0, kPieces.size() - 1);
    std::string out;
    for (std::size_t n = count(rng_); n > 0; --n) out += kPieces[pick(rng_)];
    return out;
  }

  // A folder name: no slash, not "." or "..", short enough for any file system.
  std::string name() {
    // No piece contains a slash, which keeps the result a single path component; a new piece with
    // one would break that. The longest piece has 15 bytes, so six make at most 90.
    std::string out = text(6);
    if (out == "." || out == "..") out += "x";
    return out;
  }

 private:
  std::mt19937 rng_;
};

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    // Without the cast, a byte such as 0xC3 would be negative where char is signed, and the
    // shifted value would index before the table. With it, 0xC3 gives "c3".
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 0xF];
  }
  return out;
}

// The lossy conversion leaves well-formed text as it is and replaces broken sequences, so an
// unchanged result means the text was valid.
bool valid_utf8(const std::string& text) { return process::lossy_utf8(text) == text; }

class QuotingProperty : public ::testing::Test {
 protected:
  // The touch commands among the pieces name a relative file, so an expansion would leave its
  // canary in this folder, where TearDown looks for it.
  void SetUp() override { ASSERT_EQ(::chdir(sandbox.root().c_str()), 0); }
  void TearDown() override {
    // An expansion that escaped its quotes would have created this in the working folder.
    EXPECT_FALSE(std::filesystem::exists(sandbox.root() / "canary"));
    (void)::chdir(previous_.c_str());
  }

  // Read while the fixture is being built, before SetUp changes the folder, so it holds the place
  // to return to.
  std::filesystem::path previous_ = std::filesystem::current_path();
  tidewell_test::StandinSandbox sandbox;
  // The framework builds a new fixture for each test, so each one starts again from this seed and
  // does not depend on which tests ran before it.
  Generator gen{20240611};
};

}  // namespace

TEST_F(QuotingProperty, HelperReceivesThePathAsExactlyOneArgument) {
  const std::string recorder = shell_single_quote((tidewell_test::standins_dir() / "tidewell").string());
  for (int i = 0; i < 150; ++i) {
    std::filesystem::path path = "/";
    // The path is never created, as it is only passed on as an argument.
    for (int depth = 0; depth < 3; ++depth) path /= gen.name();
    const std::string prompt = gen.text(8);
    // Shown in hex because the bytes may be control characters or broken UTF-8, which would garble
    // a failure message.
    SCOPED_TRACE("path hex " + hex(path.native()) + ", prompt hex " + hex(prompt));
    sandbox.clear_calls();

    ASSERT_TRUE(run_privileged(recorder + " " + shell_word_for_path(path), prompt));

    const auto helper = sandbox.calls_of("tidewell");
    ASSERT_EQ(helper.size(), 1U);
    // Broken bytes are compared after replacement, so this checks the path as text. A single
    // expected element also shows that blanks and separators did not split it.
    EXPECT_EQ(helper[0].args(), std::vector<std::string>{process::lossy_utf8(path.native())});
    const auto osascript = sandbox.calls_of("osascript");
    ASSERT_EQ(osascript.size(), 1U);
    // Unlike the path, the prompt is compared byte for byte, with no replacement of broken UTF-8.
    EXPECT_EQ(osascript[0].script().at("prompt_hex"), hex(prompt));
  }
}

TEST_F(QuotingProperty, DialogTextsArriveUnchanged) {
  // The same pressed button gives opposite answers below: Install accepts the first dialog but
  // does not confirm an uninstall.
  sandbox.set_env("TW_OSASCRIPT_BUTTON", "Install");
  for (int i = 0; i < 150; ++i) {
    const std::string text = gen.text(12);
    SCOPED_TRACE("text hex " + hex(text));
    sandbox.clear_calls();

    EXPECT_TRUE(confirm_dialog(text));
    EXPECT_FALSE(confirm_uninstall_dialog(text));
    notify(text);

    const auto calls = sandbox.calls_of("osascript");
    ASSERT_EQ(calls.size(), 3U);
    for (const auto& call : calls) {
      // Asserts the kind before reading the text, so an unexpected script stops the test with its
      // contents in the message.
      ASSERT_EQ(call.script().at("kind"), "dialog") << call.script().dump();
      EXPECT_EQ(call.script().at("text_hex"), hex(text));
    }
  }
}

TEST_F(QuotingProperty, InstallRunsTheHelperAtAnAwkwardPathWithItsOwnArguments) {
  SystemPaths paths;
  paths.executable = sandbox.root() / "app" / "tidewell-desktop";
  const LaunchdPlaces launchd{sandbox.root() / "LaunchDaemons", tidewell_test::standins_dir() / "plutil"};
  for (int i = 0; i < 40; ++i) {
    std::string name = gen.name();
    // The path is compared unconverted with argv0 below, so broken bytes are replaced before the
    // helper is put in place, not at the comparison.
    if (!valid_utf8(name)) name = process::lossy_utf8(name);
    const auto helper = sandbox.root() / "helpers" / name / "tidewell";
    SCOPED_TRACE("helper hex " + hex(helper.native()));
    sandbox.install_helper(helper);
    sandbox.clear_calls();

    EXPECT_FALSE(elevated_service_install(helper, paths, launchd)) << "nothing installs a daemon here";

    const auto calls = sandbox.calls_of("tidewell");
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].argv0(), helper.string());
    EXPECT_EQ(calls[0].args(), (std::vector<std::string>{"service", "install"}));
    EXPECT_TRUE(calls[0].elevated());
    std::filesystem::remove_all(sandbox.root() / "helpers");
  }
}
