#include "service/linux/linux_service.hpp"

#include <sys/stat.h>

#include <string_view>
#include <system_error>

#include "core/agent_endpoints.hpp"
#include "core/log.hpp"
#include "core/process.hpp"

namespace tidewell_desktop::platform::linux_layer {

bool systemd_unit_enabled() {
  using process::Stdio;
  // All streams are null because only the exit status matters; a failed start leaves no status and
  // also gives false.
  const auto result = process::run(process::Command{"systemctl",
                                                    {"is-enabled", "--quiet", std::string(endpoints::kSystemdUnit)},
                                                    Stdio::Null,
                                                    Stdio::Null,
                                                    Stdio::Null});
  return result.ok() && result.value().status.success();
}

std::vector<std::string> pkexec_arguments(const std::filesystem::path& helper, const std::vector<std::string>& args) {
  // pkexec matches its polkit action, and shows the program in its dialog, by full path.
  std::error_code ec;
  auto absolute = std::filesystem::absolute(helper, ec);
  // On an error the path stays as given, since the call above then returns an empty one.
  if (ec) absolute = helper;
  // Normalising works on the text only and follows no symbolic links: /opt/app/../tidewell becomes
  // /opt/tidewell.
  std::vector<std::string> argv{absolute.lexically_normal().native()};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

namespace {

// One file or folder on the way to the helper: owned by root, and not writable by group or
// others unless it is a folder with the sticky bit (nobody else may then replace what root
// made in it). The mode of a link itself means nothing; its owner and folder do.
std::optional<std::string> unsafe_entry(const std::filesystem::path& entry) {
  struct stat metadata {};
  if (::lstat(entry.c_str(), &metadata) != 0) return entry.string() + " cannot be examined";
  if (metadata.st_uid != 0) return entry.string() + " is not owned by root";
  if (S_ISLNK(metadata.st_mode)) return std::nullopt;
  const bool writable_by_others = (metadata.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  const bool sticky_folder = S_ISDIR(metadata.st_mode) && (metadata.st_mode & S_ISVTX) != 0;
  if (writable_by_others && !sticky_folder) return entry.string() + " can be changed by users other than root";
  return std::nullopt;
}

std::optional<std::string> unsafe_chain(const std::filesystem::path& file) {
  for (std::filesystem::path entry = file;; entry = entry.parent_path()) {
    if (auto reason = unsafe_entry(entry)) return reason;
    if (entry == entry.root_path() || !entry.has_relative_path()) return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> elevation_refusal(const std::filesystem::path& helper) {
  std::error_code ec;
  const auto named = std::filesystem::absolute(helper, ec).lexically_normal();
  if (ec) return helper.string() + " cannot be examined";
  if (auto reason = unsafe_chain(named)) return reason;
  // Links on the way (the file or a folder) lead elsewhere: that place must be safe too.
  const auto resolved = std::filesystem::canonical(named, ec);
  if (ec) return named.string() + " cannot be resolved";
  if (!std::filesystem::is_regular_file(resolved, ec)) return named.string() + " is not a regular file";
  if (resolved != named) return unsafe_chain(resolved);
  return std::nullopt;
}

std::string untrusted_helper_notice(const std::filesystem::path& helper, const std::string& reason) {
  return "Tidewell did not ask for administrator rights to run " + helper.string() + ": " + reason +
         ", so it could have been changed by someone other than the administrator.\n\nInstall the Tidewell "
         "package for the whole system (it puts the tidewell helper in /usr/bin), or place the helper where "
         "only root can change it, then try again.";
}

ElevatedOutcome run_helper_with_pkexec(const std::filesystem::path& helper, const std::vector<std::string>& args) {
  using process::Stdio;
  if (const auto reason = elevation_refusal(helper)) {
    log::warn(kLogTarget, "Not running the helper as administrator: " + *reason);
    return ElevatedOutcome::Refused;
  }
  const auto result = process::run(
      process::Command{"pkexec", pkexec_arguments(helper, args), Stdio::Inherit, Stdio::Inherit, Stdio::Inherit});
  if (!result.ok()) {
    log::warn(kLogTarget, "Could not start pkexec: " + result.error().message);
    return ElevatedOutcome::Failed;
  }
  const auto& status = result.value().status;
  if (status.success()) return ElevatedOutcome::Succeeded;
  if (status.kind == process::ExitStatus::Kind::Exited &&
      (status.value == kPkexecDismissed || status.value == kPkexecNotAuthorised)) {
    log::info(kLogTarget, "Administrator authentication was not given (pkexec " + status.to_string() + ")");
    return ElevatedOutcome::Cancelled;
  }
  log::warn(kLogTarget, "The helper run through pkexec ended with " + status.to_string());
  return ElevatedOutcome::Failed;
}

}  // namespace tidewell_desktop::platform::linux_layer
