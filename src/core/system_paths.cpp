/*
 * Turns a layer's SystemPaths, the environment and the user database into actual paths;
 * user_settings_dir falls back on home_dir, and a place that cannot be determined comes back as
 * nothing.
 */
#include "core/system_paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace tidewell_desktop {

std::optional<std::filesystem::path> current_executable(const SystemPaths& paths) {
  if (paths.executable) return paths.executable;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

std::optional<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home);
  }
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no limit to report, hence the fallback size. The strings of the
  // entry live in this buffer, so pw_dir is copied into a path before returning.
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry is not an error: the call returns 0 and leaves found null.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  if (found->pw_dir == nullptr || *found->pw_dir == '\0') return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

std::optional<std::filesystem::path> user_settings_dir(const UserSettingsLocation& location) {
  if (!location.base_variable.empty()) {
    // A relative value is invalid by the XDG rules and is ignored like an empty one.
    const char* base = std::getenv(location.base_variable.c_str());
    if (base != nullptr && base[0] == '/') return std::filesystem::path(base) / location.folder;
  }
  const auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / location.under_home / location.folder;
}

}  // namespace tidewell_desktop
