#include "core/helper_discovery.hpp"

#include <string>
#include <string_view>
#include <system_error>

#include "core/agent_endpoints.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

namespace tidewell_desktop {
namespace {

using std::filesystem::path;

// Links are followed; execute permission is the helper's business, not ours.
bool names_regular_file(const path& candidate) {
  std::error_code ec;
  return std::filesystem::is_regular_file(candidate, ec);
}

// The first line `which` prints, or nothing when it fails or prints nothing usable. Read
// exactly, it is taken as printed, since a path may begin with a blank and a trimmed one would
// name another file than the one `which` found.
std::optional<path> which_helper(WhichLine reading) {
  const auto result = process::run(process::Command{"which",
                                                    {std::string(endpoints::kHelperName)},
                                                    process::Stdio::Null,
                                                    process::Stdio::Capture,
                                                    process::Stdio::Capture});
  if (!result.ok() || !result.value().status.success()) return std::nullopt;
  const std::string output = process::lossy_utf8(result.value().out);
  std::string_view line(output);
  if (const auto lf = line.find('\n'); lf != std::string_view::npos) {
    line = line.substr(0, lf);
    if (reading == WhichLine::Trimmed && line.ends_with('\r')) line.remove_suffix(1);
  }
  if (reading == WhichLine::Trimmed) line = text::trim_white_space(line);
  // Lossy decoding would also change the path.
  if (reading == WhichLine::Exact && output != result.value().out) return std::nullopt;
  if (line.empty()) return std::nullopt;
  return path(std::string(line));
}

// A relative path (a relative PATH entry, a relative HOME) means something else to the elevated
// shell, whose working folder and search path differ: anchor it at today's working folder. "."
// components go; ".." stays, as resolving it lexically could step out of a linked folder.
std::optional<path> anchored(const path& found) {
  std::error_code ec;
  const path absolute = std::filesystem::absolute(found, ec);
  if (ec || !absolute.is_absolute()) return std::nullopt;
  path tidy;
  for (const auto& part : absolute) {
    if (part != "." && !part.empty()) tidy /= part;
  }
  return tidy;
}

std::optional<path> search(const SystemPaths& paths) {
  const path helper(endpoints::kHelperName);

  // The copy shipped inside the application itself comes first.
  if (const auto exe = current_executable(paths); exe && exe->has_parent_path()) {
    const path folder = exe->parent_path();
    if (auto bundled = folder / "bin" / helper; names_regular_file(bundled)) return bundled;
    if (auto beside = folder / helper; names_regular_file(beside)) return beside;
  }
  if (const auto home = home_dir(); home && paths.helper_dir_under_home) {
    if (auto data = *home / *paths.helper_dir_under_home / helper; names_regular_file(data)) return data;
  }
  if (auto on_path = which_helper(paths.which_line); on_path && names_regular_file(*on_path)) return on_path;
  for (const auto& fixed : paths.fixed_helper_locations) {
    if (names_regular_file(fixed)) return fixed;
  }
  const auto home = home_dir();
  if (!home) return std::nullopt;
  if (auto local = *home / ".local" / "bin" / helper; names_regular_file(local)) return local;
  return std::nullopt;
}

}  // namespace

std::optional<path> find_tidewell_cli(const SystemPaths& paths) {
  const auto found = search(paths);
  if (!found) return std::nullopt;
  return anchored(*found);
}

}  // namespace tidewell_desktop
