#include "core/system_paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace tidewell_desktop {

SystemPaths SystemPaths::for_layer(PlatformLayer layer) {
  SystemPaths paths;
  if (layer == PlatformLayer::Linux) {
    paths.system_settings_dir = "/etc/tidewell";
    paths.user_settings = UserSettingsLocation{"XDG_CONFIG_HOME", ".config"};
    // A data folder every local user of the machine may read and write; the package makes it.
    paths.shared_folder = "/srv/tidewell";
    // Linux places only: a Homebrew prefix or ~/Library mean nothing here.
    paths.helper_search = HelperSearch::Linux;
    paths.fixed_helper_locations = {"/usr/local/bin/tidewell", "/usr/bin/tidewell"};
  }
  return paths;
}

const SystemPaths& SystemPaths::production() {
  static const SystemPaths paths{};
  return paths;
}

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
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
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
