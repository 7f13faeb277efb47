/*
 * Finds an installed icon by probing fixed paths on disk, without reading any theme index. The
 * environment is turned into an ordered list of data folders, and the lookup walks that list
 * twice, once for the hicolor renderings and once for pixmaps. Folder order outranks size: a 16x16
 * icon in the user's own folder wins over a scalable one in a later folder. Nothing is cached, so
 * each lookup sees the current environment and disk.
 */
#include "shell_integration/linux/theme_icon.hpp"

#include <array>
#include <cstdlib>
#include <string>
#include <system_error>

#include "core/system_paths.hpp"

namespace tidewell_desktop::shell_integration::linux_desktop {
namespace {

struct Rendering {
  std::string_view size_dir;
  std::string_view extension;
};

// Largest first: the folder icon is drawn large in icon views.
constexpr std::array<Rendering, 10> kRenderings{{{"scalable", ".svg"},
                                                 {"512x512", ".png"},
                                                 {"256x256", ".png"},
                                                 {"128x128", ".png"},
                                                 {"96x96", ".png"},
                                                 {"64x64", ".png"},
                                                 {"48x48", ".png"},
                                                 {"32x32", ".png"},
                                                 {"24x24", ".png"},
                                                 {"16x16", ".png"}}};

bool is_absolute_text(std::string_view text) { return !text.empty() && text.front() == '/'; }

// The error_code overload makes a missing or unreadable path count as "no file" instead of
// throwing.
bool is_existing_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

std::vector<std::filesystem::path> xdg_data_dirs() {
  std::vector<std::filesystem::path> dirs;
  // An unset, empty or relative value falls through to the home folder; with no home folder
  // either, the list starts with the system entries.
  if (const char* home_data = std::getenv("XDG_DATA_HOME"); home_data != nullptr && is_absolute_text(home_data)) {
    dirs.emplace_back(home_data);
  } else if (const auto home = home_dir()) {
    dirs.push_back(*home / ".local" / "share");
  }
  const char* system_data = std::getenv("XDG_DATA_DIRS");
  const std::string_view list =
      system_data != nullptr && *system_data != '\0' ? system_data : "/usr/local/share:/usr/share";
  std::size_t start = 0;
  // The end position is still a valid start, for an empty last entry. "/a::/b" (size 6) gives
  // "/a", an empty entry that is dropped, then "/b"; start becomes 7 and the loop ends.
  while (start <= list.size()) {
    auto end = list.find(':', start);
    if (end == std::string_view::npos) end = list.size();
    const auto entry = list.substr(start, end - start);
    if (is_absolute_text(entry)) dirs.emplace_back(entry);
    start = end + 1;
  }
  return dirs;
}

std::optional<std::filesystem::path> find_theme_icon(std::string_view name) {
  // A slash would let the name leave the apps folder, and an empty name would match a file called
  // just ".svg".
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  const auto dirs = xdg_data_dirs();
  for (const auto& dir : dirs) {
    for (const auto& rendering : kRenderings) {
      auto candidate = dir / "icons" / "hicolor" / rendering.size_dir / "apps" /
                       (std::string(name) + std::string(rendering.extension));
      if (is_existing_file(candidate)) return candidate;
    }
  }
  for (const auto& dir : dirs) {
    auto candidate = dir / "pixmaps" / (std::string(name) + ".png");
    if (is_existing_file(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace tidewell_desktop::shell_integration::linux_desktop
