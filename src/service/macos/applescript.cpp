/*
 * Shows dialogs and runs administrator commands by passing AppleScript source to osascript. Caller
 * text is escaped for AppleScript just before it goes between the script's double quotes. Shell
 * quoting is a separate inner layer: words of a command must already be quoted when the command
 * reaches run_privileged, which escapes the command as a whole. Questions capture the output to
 * learn which button was chosen, while notices and privileged runs inherit the streams.
 */
#include "service/macos/applescript.hpp"

#include "core/process.hpp"

namespace tidewell_desktop::platform::macos_layer {
namespace {

constexpr std::string_view kDialogOpening = "display dialog \"";
// Begins with the quote that ends the text opened by kDialogOpening. Closings are inserted
// unescaped, so they must be valid AppleScript themselves.
constexpr std::string_view kConsentClosing =
    "\" with title \"Tidewell\" buttons {\"Not Now\", \"Install\"} default button \"Install\" with icon caution";
constexpr std::string_view kUninstallClosing =
    "\" with title \"Tidewell\" buttons {\"Cancel\", \"Uninstall\"} default button \"Cancel\" with icon caution";
constexpr std::string_view kNoticeClosing = "\" with title \"Tidewell\" buttons {\"OK\"} default button \"OK\"";

std::string dialog_script(std::string_view text, std::string_view closing) {
  std::string script(kDialogOpening);
  script += escape_applescript(text);
  script += closing;
  return script;
}

process::Command osascript(std::string script, process::Stdio in, process::Stdio out, process::Stdio err) {
  // The script travels as a single argument, so it needs no shell quoting.
  return process::Command{"osascript", {"-e", std::move(script)}, in, out, err};
}

// A dialog that cannot be shown, or that ends in an error (a "Cancel" button reports
// itself that way), counts as declined.
bool ask(std::string_view question, std::string_view closing, std::string_view affirmative) {
  using process::Stdio;
  const auto result =
      process::run(osascript(dialog_script(question, closing), Stdio::Null, Stdio::Capture, Stdio::Capture));
  if (!result.ok() || !result.value().status.success()) return false;
  // "Not Now" also ends with success, so the status alone is not consent; osascript prints the
  // chosen button's label. The declining label must therefore not contain the affirmative one.
  return process::lossy_utf8(result.value().out).find(affirmative) != std::string::npos;
}

}  // namespace

std::string escape_applescript(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size() + text.size() / 8);
  // One pass equals doubling backslashes first and then escaping quotes: the backslash
  // put before a quote is never doubled.
  for (const char c : text) {
    // Both characters are special within an AppleScript string: a\"b becomes a\\\"b.
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '"') {
      escaped += "\\\"";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// Quotes even plain words, and empty text gives ''.
std::string shell_single_quote(std::string_view text) {
  std::string word = "'";
  for (const char c : text) {
    if (c == '\'') {
      word += "'\\''";
    } else {
      word += c;
    }
  }
  word += '\'';
  return word;
}

std::string shell_word_for_path(const std::filesystem::path& path) {
  return shell_single_quote(process::lossy_utf8(path.native()));
}

bool confirm_dialog(std::string_view question) { return ask(question, kConsentClosing, "Install"); }

bool confirm_uninstall_dialog(std::string_view question) { return ask(question, kUninstallClosing, "Uninstall"); }

// The result is dropped, so a notice that cannot be shown goes unreported.
void notify(std::string_view text) {
  using process::Stdio;
  (void)process::run(osascript(dialog_script(text, kNoticeClosing), Stdio::Inherit, Stdio::Inherit, Stdio::Inherit));
}

bool run_privileged(std::string_view shell_command, std::string_view prompt) {
  using process::Stdio;
  std::string script = "do shell script \"";
  // AppleScript undoes this escaping before the shell sees the command: 'a"b' is written as 'a\"b'
  // and arrives as 'a"b' again.
  script += escape_applescript(shell_command);
  script += "\" with administrator privileges with prompt \"";
  script += escape_applescript(prompt);
  script += '"';
  const auto result = process::run(osascript(std::move(script), Stdio::Inherit, Stdio::Inherit, Stdio::Inherit));
  // A failing command or a cancelled password prompt raises an AppleScript error, which makes
  // osascript's status a failure, so false does not tell them apart.
  return result.ok() && result.value().status.success();
}

}  // namespace tidewell_desktop::platform::macos_layer
