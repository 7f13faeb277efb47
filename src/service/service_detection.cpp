#include "service/service_detection.hpp"

#include <sys/stat.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/agent_endpoints.hpp"
#include "core/process.hpp"

namespace tidewell_desktop {
namespace {

// Unicode White_Space in UTF-8: the ASCII blanks, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000.
constexpr std::array<std::string_view, 25> kWhiteSpace{" ",
                                                       "\t",
                                                       "\n",
                                                       "\v",
                                                       "\f",
                                                       "\r",
                                                       "\xC2\x85",
                                                       "\xC2\xA0",
                                                       "\xE1\x9A\x80",
                                                       "\xE2\x80\x80",
                                                       "\xE2\x80\x81",
                                                       "\xE2\x80\x82",
                                                       "\xE2\x80\x83",
                                                       "\xE2\x80\x84",
                                                       "\xE2\x80\x85",
                                                       "\xE2\x80\x86",
                                                       "\xE2\x80\x87",
                                                       "\xE2\x80\x88",
                                                       "\xE2\x80\x89",
                                                       "\xE2\x80\x8A",
                                                       "\xE2\x80\xA8",
                                                       "\xE2\x80\xA9",
                                                       "\xE2\x80\xAF",
                                                       "\xE2\x81\x9F",
                                                       "\xE3\x80\x80"};

std::string_view trim_white_space(std::string_view text) {
  const auto strip_one = [&](bool front) {
    for (const auto w : kWhiteSpace) {
      if (front && text.starts_with(w)) {
        text.remove_prefix(w.size());
        return true;
      }
      if (!front && text.ends_with(w)) {
        text.remove_suffix(w.size());
        return true;
      }
    }
    return false;
  };
  while (strip_one(true)) {
  }
  while (strip_one(false)) {
  }
  return text;
}

// Symbolic links followed; nothing when the path cannot be examined.
std::optional<mode_t> file_mode(const char* path) {
  // The word struct is required because stat is also the name of the function.
  struct stat st {};
  if (::stat(path, &st) != 0) return std::nullopt;
  return st.st_mode;
}

// A link to a regular file counts; a dangling link or a folder does not.
bool names_regular_file(const std::filesystem::path& path) {
  const auto mode = file_mode(path.c_str());
  return mode && S_ISREG(*mode);
}

// The daemon's first program argument names an executable regular file.
bool program_check(const SystemPaths& paths, const std::filesystem::path& plist) {
  using process::Stdio;
  const auto result =
      process::run(process::Command{paths.plutil.native(),
                                    {"-extract", "ProgramArguments.0", "raw", "-o", "-", plist.native()},
                                    Stdio::Null,
                                    Stdio::Capture,
                                    Stdio::Capture});
  if (!result.ok() || !result.value().status.success()) return false;
  const std::string text = process::lossy_utf8(result.value().out);
  const std::string program(trim_white_space(text));
  if (program.empty() || program.find('\0') != std::string::npos) return false;
  const auto mode = file_mode(program.c_str());
  return mode && S_ISREG(*mode) && (*mode & 0111) != 0;
}

bool loaded_check() {
  using process::Stdio;
  const auto result = process::run(process::Command{
      "launchctl", {"print", endpoints::launchd_service_target()}, Stdio::Null, Stdio::Null, Stdio::Null});
  return result.ok() && result.value().status.success();
}

bool listed_disabled() {
  using process::Stdio;
  const auto result = process::run(
      process::Command{"launchctl", {"print-disabled", "system"}, Stdio::Null, Stdio::Capture, Stdio::Null});
  // A query that fails counts as "not disabled", which leaves the decision to the program and
  // loaded checks.
  if (!result.ok() || !result.value().status.success()) return false;
  return process::lossy_utf8(result.value().out).find(endpoints::launchd_disabled_marker()) != std::string::npos;
}

}  // namespace

bool service_installed(const SystemPaths& paths) {
  const auto plist = endpoints::service_plist_path(paths);
  if (!names_regular_file(plist)) return false;
  // All three questions are asked every time; only their combination decides.
  const bool program = program_check(paths, plist);
  const bool loaded = loaded_check();
  const bool disabled = listed_disabled();
  return program && loaded && !disabled;
}

}  // namespace tidewell_desktop
