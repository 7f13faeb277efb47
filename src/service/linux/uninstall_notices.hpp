// The Linux layer's uninstall notices. They name the command a person can paste into a
// terminal: the helper needs administrator rights for the system's service, which pkexec asks
// for there too (with its own text agent), and the package keeps the helper off the search path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tidewell_desktop::platform::linux_layer {

// "pkexec tidewell uninstall" when `tidewell` on `search_path` (colon-separated, as PATH) is
// the helper itself, else "pkexec <helper's path> uninstall" with the path quoted for a shell.
[[nodiscard]] std::string terminal_uninstall_command(const std::filesystem::path& helper, std::string_view search_path);

// No helper was found: the command for the place the package puts it, `expected_helper`
// (the application's bin folder), or plain "tidewell" when that place is unknown.
[[nodiscard]] std::string no_helper_notice(const std::optional<std::filesystem::path>& expected_helper,
                                           std::string_view search_path);
// The administrator run of `helper` failed or was refused.
[[nodiscard]] std::string uninstall_failed_notice(const std::filesystem::path& helper, std::string_view search_path);

// A word a POSIX shell reads back as `text`: as it is when it holds only safe characters,
// else in single quotes.
[[nodiscard]] std::string shell_word(std::string_view text);

}  // namespace tidewell_desktop::platform::linux_layer
