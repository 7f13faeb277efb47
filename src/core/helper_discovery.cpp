#include "core/helper_discovery.hpp"

#include <array>
#include <string>
#include <string_view>
#include <system_error>

#include "core/agent_endpoints.hpp"
#include "core/process.hpp"

namespace tidewell_desktop {
namespace {

using std::filesystem::path;

// Links are followed; execute permission is the helper's business, not ours.
bool names_regular_file(const path& candidate) {
  std::error_code ec;
  return std::filesystem::is_regular_file(candidate, ec);
}

// Unicode White_Space in UTF-8, longest encodings first within each lead byte.
std::size_t whitespace_length(std::string_view text) {
  static constexpr std::array<std::string_view, 25> kSpaces = {" ",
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
  for (const auto space : kSpaces) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

std::size_t trailing_whitespace_length(std::string_view text) {
  // Every White_Space encoding is at most three bytes long.
  for (std::size_t len = 1; len <= 3 && len <= text.size(); ++len) {
    const auto tail = text.substr(text.size() - len);
    if (whitespace_length(tail) == len) return len;
  }
  return 0;
}

std::string_view trim(std::string_view text) {
  while (const std::size_t n = whitespace_length(text)) text.remove_prefix(n);
  while (const std::size_t n = trailing_whitespace_length(text)) text.remove_suffix(n);
  return text;
}

// The first line `which` prints, or nothing when it fails or prints nothing usable.
std::optional<path> which_helper() {
  const auto result = process::run(process::Command{"which",
                                                    {std::string(endpoints::kHelperName)},
                                                    process::Stdio::Null,
                                                    process::Stdio::Capture,
                                                    process::Stdio::Capture});
  if (!result.ok() || !result.value().status.success()) return std::nullopt;
  const std::string text = process::lossy_utf8(result.value().out);
  std::string_view line(text);
  if (const auto lf = line.find('\n'); lf != std::string_view::npos) {
    line = line.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  line = trim(line);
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
  if (const auto home = home_dir()) {
    if (auto data = *home / "Library" / "Application Support" / "tidewell" / "bin" / helper; names_regular_file(data))
      return data;
  }
  if (auto on_path = which_helper(); on_path && names_regular_file(*on_path)) return on_path;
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
