#include "service/service_install.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tidewell_desktop {
namespace {

// A path as its components, so that repeated and trailing separators and "." in the middle
// do not matter. ".." stays a component: resolving it lexically could step out of a linked
// folder, and links are deliberately not resolved.
std::vector<std::string> components(const std::filesystem::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) {
    const auto& text = part.native();
    if (text.empty()) continue;
    if (text == "." && !parts.empty()) continue;
    parts.push_back(text);
  }
  return parts;
}

// The folder's components, or nothing when the path has no folder.
std::optional<std::vector<std::string>> folder_of(const std::filesystem::path& path) {
  auto parts = components(path);
  if (parts.size() < 2) return std::nullopt;
  parts.pop_back();
  return parts;
}

}  // namespace

bool helper_is_the_applications_own(const std::filesystem::path& helper, const SystemPaths& paths) {
  const auto exe = current_executable(paths);
  if (!exe) return false;
  const auto exe_folder = folder_of(*exe);
  const auto helper_folder = folder_of(helper);
  if (!exe_folder || !helper_folder) return false;
  if (*helper_folder == *exe_folder) return true;
  auto bin = *exe_folder;
  bin.emplace_back("bin");
  return *helper_folder == bin;
}

}  // namespace tidewell_desktop
