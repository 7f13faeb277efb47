// The Linux layer's service detection and administrator runs: systemd and pkexec, each by an
// explicit argument vector.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tidewell_desktop::platform::linux_layer {

// "systemctl is-enabled --quiet tidewell-agent.service" ends with status 0. A missing
// `systemctl`, an unknown or disabled unit, or any other failure is false. Blocks.
[[nodiscard]] bool systemd_unit_enabled();

// pkexec's own statuses (pkexec(1)): the person dismissed the authentication dialog, or
// authorisation could not be obtained.
inline constexpr int kPkexecDismissed = 126;
inline constexpr int kPkexecNotAuthorised = 127;

enum class ElevatedOutcome { Succeeded, Cancelled, Failed };

// "pkexec <absolute helper path> <args...>"; pkexec itself is found on PATH. Blocks.
[[nodiscard]] ElevatedOutcome run_helper_with_pkexec(const std::filesystem::path& helper,
                                                     const std::vector<std::string>& args);

// The argument vector given to pkexec: the helper's absolute path, then `args`.
[[nodiscard]] std::vector<std::string> pkexec_arguments(const std::filesystem::path& helper,
                                                        const std::vector<std::string>& args);

}  // namespace tidewell_desktop::platform::linux_layer
