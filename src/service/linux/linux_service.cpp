/*
 * Runs systemctl and pkexec as child processes and turns their exit statuses into simple results.
 * The unit check discards all output and reduces every failure to false. Administrator runs build
 * their argument list in pkexec_arguments, then separate success, missing authentication and other
 * failures, logging the last two.
 */
#include "service/linux/linux_service.hpp"

#include <string_view>
#include <system_error>

#include "core/agent_endpoints.hpp"
#include "core/log.hpp"
#include "core/process.hpp"

namespace tidewell_desktop::platform::linux_layer {
namespace {

constexpr std::string_view kLogTarget = "tidewell_desktop::platform::linux";

}  // namespace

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

ElevatedOutcome run_helper_with_pkexec(const std::filesystem::path& helper, const std::vector<std::string>& args) {
  using process::Stdio;
  const auto result = process::run(
      process::Command{"pkexec", pkexec_arguments(helper, args), Stdio::Inherit, Stdio::Inherit, Stdio::Inherit});
  // This covers only a pkexec that could not be run; a failing helper arrives below as an exit
  // status.
  if (!result.ok()) {
    log::warn(kLogTarget, "Could not start pkexec: " + result.error().message);
    return ElevatedOutcome::Failed;
  }
  const auto& status = result.value().status;
  if (status.success()) return ElevatedOutcome::Succeeded;
  // The kind is tested first so that the two numbers count only for a normal exit. pkexec passes
  // on the helper's own status, so a helper ending with 1 is Failed, while one ending with 126 is
  // read as Cancelled.
  if (status.kind == process::ExitStatus::Kind::Exited &&
      (status.value == kPkexecDismissed || status.value == kPkexecNotAuthorised)) {
    log::info(kLogTarget, "Administrator authentication was not given (pkexec " + status.to_string() + ")");
    return ElevatedOutcome::Cancelled;
  }
  log::warn(kLogTarget, "The helper run through pkexec ended with " + status.to_string());
  return ElevatedOutcome::Failed;
}

}  // namespace tidewell_desktop::platform::linux_layer
