// The shared folder at launch: created, opened to every local user, then made visible.
#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <string>
#include <system_error>

#include "core/log.hpp"
#include "core/process.hpp"
#include "shell_integration/shell_integration.hpp"

namespace tidewell_desktop::shell_integration {
namespace {

constexpr mode_t kOpenMode = 0777;

bool is_existing_directory(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

// mkdir(2) with mode 0777 (the umask applies) for each missing component; an existing
// directory counts as success. Returns 0 or the errno of the failing call.
int create_folder_with_parents(const std::filesystem::path& folder) {
  if (folder.empty()) return ENOENT;
  if (::mkdir(folder.c_str(), kOpenMode) == 0) return 0;
  int err = errno;
  if (err == ENOENT) {
    const auto parent = folder.parent_path();
    if (parent.empty() || parent == folder) return err;
    if (const int parent_err = create_folder_with_parents(parent)) return parent_err;
    if (::mkdir(folder.c_str(), kOpenMode) == 0) return 0;
    err = errno;
  }
  // Someone else may have made it in the meantime, or it was there all along.
  if (is_existing_directory(folder)) return 0;
  return err;
}

process::Command chmod_acl(std::string_view flag, const std::filesystem::path& folder) {
  // By name: chmod is looked up on PATH.
  return process::Command{"chmod",
                          {std::string(flag), std::string(macos::kEveryoneAce), folder.native()},
                          process::Stdio::Inherit,
                          process::Stdio::Inherit,
                          process::Stdio::Inherit};
}

void provision(const SystemPaths& paths, macos::FinderPlatform& platform) {
  const std::filesystem::path& folder = paths.shared_folder;
  if (const int err = create_folder_with_parents(folder)) {
    log::warn(kLogTarget, "[ShellIntegration] Could not create Tidewell folder " + folder.native() + ": " +
                              process::os_error_text(err));
    return;
  }
  if (const auto relaxed = macos::relax_folder_permissions(folder); !relaxed) {
    log::warn(kLogTarget, "[ShellIntegration] Could not relax Tidewell folder permissions for " + folder.native() +
                              ": " + relaxed.error().message);
  }
  macos::ensure_visible(paths, platform, folder);
}

}  // namespace

namespace macos {

Result<void> relax_folder_permissions(const std::filesystem::path& folder) {
  if (::chmod(folder.c_str(), kOpenMode) != 0) {
    return make_error("chmod 0777 failed: " + process::os_error_text(errno));
  }
  // Drops the entry an earlier launch added so that "+a" does not stack a duplicate. On a first
  // launch there is none and chmod complains on standard error; that is expected and ignored.
  (void)process::run(chmod_acl("-a", folder));

  const auto added = process::run(chmod_acl("+a", folder));
  if (!added) return make_error("chmod +a failed: " + added.error().message);
  if (!added.value().status.success()) {
    return make_error("chmod +a exited with status " + added.value().status.to_string());
  }
  return {};
}

}  // namespace macos

void ensure_visible_tidewell_folder(const SystemPaths& paths, macos::FinderPlatform& platform) {
  try {
    provision(paths, platform);
  } catch (const std::exception& e) {
    // Runs on a detached thread: nothing may escape it.
    log::warn(kLogTarget, std::string("[ShellIntegration] Tidewell folder setup stopped: ") + e.what());
  }
}

void ensure_visible_tidewell_folder() {
  try {
    const auto platform = macos::native_finder_platform();
    ensure_visible_tidewell_folder(SystemPaths::production(), *platform);
  } catch (...) {
    // Only allocation can fail before the sequence starts; nothing can be logged then either.
  }
}

}  // namespace tidewell_desktop::shell_integration
