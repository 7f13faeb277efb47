// Native dialogs and administrator runs through `osascript`. Every call blocks its thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tidewell_desktop::platform::macos_layer {

// Backslashes doubled, then each double quote preceded by a backslash.
[[nodiscard]] std::string escape_applescript(std::string_view text);
// One single-quoted shell word; a single quote inside becomes '\''.
[[nodiscard]] std::string shell_single_quote(std::string_view text);
// The path as text (invalid UTF-8 replaced) as one single-quoted shell word.
[[nodiscard]] std::string shell_word_for_path(const std::filesystem::path& path);

// Install-consent question: true when the user chose "Install".
[[nodiscard]] bool confirm_dialog(std::string_view question);
// Uninstall confirmation: true when the user chose "Uninstall".
[[nodiscard]] bool confirm_uninstall_dialog(std::string_view question);
// A notice with one "OK" button; waits until it is dismissed; failures are ignored.
void notify(std::string_view text);
// Runs a shell command as administrator after the system's authentication prompt.
[[nodiscard]] bool run_privileged(std::string_view shell_command, std::string_view prompt);

}  // namespace tidewell_desktop::platform::macos_layer
