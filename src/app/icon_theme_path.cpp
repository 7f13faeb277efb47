#include "app/icon_theme_path.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace tidewell_desktop {
namespace {

constexpr int kLevelsUp = 3;

bool is_system_data_dir(const std::filesystem::path& share, std::string_view data_dirs) {
  if (data_dirs.empty()) data_dirs = "/usr/local/share:/usr/share";
  std::error_code error;
  const auto wanted = std::filesystem::weakly_canonical(share, error);
  while (!data_dirs.empty()) {
    const auto colon = data_dirs.find(':');
    const std::string_view dir = data_dirs.substr(0, colon);
    data_dirs = colon == std::string_view::npos ? std::string_view{} : data_dirs.substr(colon + 1);
    if (dir.empty()) continue;
    std::error_code dir_error;
    if (std::filesystem::weakly_canonical(std::filesystem::path(dir), dir_error) == wanted) return true;
  }
  return false;
}

// The tray host reads the theme there: only what this user or root made, and nobody else may
// change (the folders above an executable can be anyone's, /tmp say).
bool trusted(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  return (info.st_uid == 0 || info.st_uid == ::geteuid()) && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::string icon_theme_path_for(const std::filesystem::path& executable, std::string_view icon_name,
                                std::string_view data_dirs) {
  if (icon_name.empty()) return {};
  const std::string file = std::string(icon_name) + ".svg";
  auto folder = executable.parent_path();
  for (int level = 0; level <= kLevelsUp && !folder.empty(); ++level) {
    const auto share = folder / "share";
    const auto icons = share / "icons";
    std::error_code error;
    const auto icon = icons / "hicolor" / "scalable" / "apps" / file;
    if (std::filesystem::is_regular_file(icon, error) && trusted(share) && trusted(icons) && trusted(icon)) {
      return is_system_data_dir(share, data_dirs) ? std::string{} : icons.string();
    }
    if (folder == folder.parent_path()) break;
    folder = folder.parent_path();
  }
  return {};
}

std::string running_icon_theme_path(std::string_view icon_name) {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  const char* data_dirs = std::getenv("XDG_DATA_DIRS");
  return icon_theme_path_for(executable, icon_name, data_dirs != nullptr ? data_dirs : "");
}

}  // namespace tidewell_desktop
