#include "service/macos/service_detection.hpp"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/process.hpp"
#include "core/text.hpp"

namespace tidewell_desktop::platform::macos_layer {
namespace {

// Symbolic links followed; nothing when the path cannot be examined.
std::optional<mode_t> file_mode(const char* path) {
  struct stat st {};
  if (::stat(path, &st) != 0) return std::nullopt;
  return st.st_mode;
}

bool names_regular_file(const std::filesystem::path& path) {
  const auto mode = file_mode(path.c_str());
  return mode && S_ISREG(*mode);
}

// The daemon's first program argument names an executable regular file.
bool program_check(const LaunchdPlaces& places, const std::filesystem::path& plist) {
  using process::Stdio;
  const auto result =
      process::run(process::Command{places.plutil.native(),
                                    {"-extract", "ProgramArguments.0", "raw", "-o", "-", plist.native()},
                                    Stdio::Null,
                                    Stdio::Capture,
                                    Stdio::Capture});
  if (!result.ok() || !result.value().status.success()) return false;
  const std::string output = process::lossy_utf8(result.value().out);
  const std::string program(text::trim_white_space(output));
  if (program.empty() || program.find('\0') != std::string::npos) return false;
  const auto mode = file_mode(program.c_str());
  return mode && S_ISREG(*mode) && (*mode & 0111) != 0;
}

bool loaded_check() {
  using process::Stdio;
  const auto result = process::run(
      process::Command{"launchctl", {"print", launchd_service_target()}, Stdio::Null, Stdio::Null, Stdio::Null});
  return result.ok() && result.value().status.success();
}

bool listed_disabled() {
  using process::Stdio;
  const auto result = process::run(
      process::Command{"launchctl", {"print-disabled", "system"}, Stdio::Null, Stdio::Capture, Stdio::Null});
  if (!result.ok() || !result.value().status.success()) return false;
  return process::lossy_utf8(result.value().out).find(launchd_disabled_marker()) != std::string::npos;
}

}  // namespace

bool service_installed(const LaunchdPlaces& places) {
  const auto plist = service_plist_path(places);
  if (!names_regular_file(plist)) return false;
  // All three questions are asked every time; only their combination decides.
  const bool program = program_check(places, plist);
  const bool loaded = loaded_check();
  const bool disabled = listed_disabled();
  return program && loaded && !disabled;
}

}  // namespace tidewell_desktop::platform::macos_layer
