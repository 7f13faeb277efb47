// The Linux layer's service detection and administrator runs: systemd and pkexec, each by an
// explicit argument vector.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell_desktop::platform::linux_layer {

// What the Linux layer logs goes under this target.
inline constexpr std::string_view kLogTarget = "tidewell_desktop::platform::linux";

// "systemctl is-enabled --quiet tidewell-agent.service" ends with status 0. A missing
// `systemctl`, an unknown or disabled unit, or any other failure is false. Blocks.
[[nodiscard]] bool systemd_unit_enabled();

// pkexec's own statuses (pkexec(1)): the person dismissed the authentication dialog, or
// authorisation could not be obtained.
inline constexpr int kPkexecDismissed = 126;
inline constexpr int kPkexecNotAuthorised = 127;

enum class ElevatedOutcome {
  Succeeded,
  Cancelled,
  Failed,
  Refused,  // the helper could be changed by someone other than root; nothing was run
};

// Why the helper must not be run as root, or nothing when it may: the file and every folder
// above it (for a link, also along what it resolves to) must be owned by root and not
// writable by group or others; a root-owned folder with the sticky bit counts as safe.
// Otherwise what the person's account (or anyone else) can write is what the administrator's
// password would run.
[[nodiscard]] std::optional<std::string> elevation_refusal(const std::filesystem::path& helper);

// The notice shown when the helper is refused: names the file and how to install the helper
// for the whole system.
[[nodiscard]] std::string untrusted_helper_notice(const std::filesystem::path& helper, const std::string& reason);

// "pkexec <absolute helper path> <args...>" when elevation_refusal allows it (else Refused,
// logged); pkexec itself is found on PATH. Blocks.
[[nodiscard]] ElevatedOutcome run_helper_with_pkexec(const std::filesystem::path& helper,
                                                     const std::vector<std::string>& args);

// The argument vector given to pkexec: the helper's absolute path, then `args`.
[[nodiscard]] std::vector<std::string> pkexec_arguments(const std::filesystem::path& helper,
                                                        const std::vector<std::string>& args);

}  // namespace tidewell_desktop::platform::linux_layer
