// The shared folder at launch: created, opened to every local user, then made visible.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <optional>
#include <string>
#include <system_error>

#include "core/log.hpp"
#include "core/process.hpp"
#include "shell_integration/macos/shared_folder.hpp"

namespace tidewell_desktop::shell_integration::macos {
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

// What the folder's own entry is, links not followed: the parent is writable by every user, so
// the entry may be someone else's link to a folder of ours.
enum class EntryKind { Folder, Link, Other };

struct Entry {
  EntryKind kind = EntryKind::Other;
  struct stat info {};
};

// Nothing, with errno set, when the entry cannot be read.
std::optional<Entry> inspect(const std::filesystem::path& folder) {
  Entry entry;
  if (::lstat(folder.c_str(), &entry.info) != 0) return std::nullopt;
  if (S_ISLNK(entry.info.st_mode)) {
    entry.kind = EntryKind::Link;
  } else if (S_ISDIR(entry.info.st_mode)) {
    entry.kind = EntryKind::Folder;
  }
  return entry;
}

bool same_folder(const struct stat& a, const struct stat& b) {
  return S_ISDIR(a.st_mode) && S_ISDIR(b.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The entry at `folder` is still the folder that was checked, not a link or another folder
// swapped in since.
bool still_checked_folder(const std::filesystem::path& folder, const struct stat& checked) {
  const auto now = inspect(folder);
  return now && now->kind == EntryKind::Folder && same_folder(now->info, checked);
}

std::string replaced_text(const std::filesystem::path& folder) {
  return folder.native() + " was replaced while its rights were being set";
}

class Descriptor {
 public:
  Descriptor() = default;
  ~Descriptor() { reset(-1); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&&) = delete;
  Descriptor& operator=(Descriptor&&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Mode 0777 on the checked folder itself, never through a link. The descriptor stays open
// until the ACL runs are over, so the folder's inode cannot be reused under its identity.
Result<void> open_mode(const std::filesystem::path& folder, const struct stat& checked, Descriptor& held) {
  const auto failed = [](int err) { return make_error("chmod 0777 failed: " + process::os_error_text(err)); };
  held.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (held.get() >= 0) {
    struct stat info {};
    if (::fstat(held.get(), &info) != 0) return failed(errno);
    if (!same_folder(info, checked)) return make_error("chmod 0777 failed: " + replaced_text(folder));
    if (::fchmod(held.get(), kOpenMode) != 0) return failed(errno);
    return {};
  }
  if (errno != EACCES) return failed(errno);
  // A folder we may not read cannot be opened, yet its owner may still change its mode: this
  // form never follows a link in the last component either (on Linux it refuses one).
  if (::fchmodat(AT_FDCWD, folder.c_str(), kOpenMode, AT_SYMLINK_NOFOLLOW) != 0) return failed(errno);
  if (!still_checked_folder(folder, checked)) return make_error("chmod 0777 failed: " + replaced_text(folder));
  return {};
}

process::Command chmod_acl(std::string_view flag, const std::filesystem::path& folder) {
  // By name: chmod is looked up on PATH.
  return process::Command{"chmod",
                          {std::string(flag), std::string(kEveryoneAce), folder.native()},
                          process::Stdio::Inherit,
                          process::Stdio::Inherit,
                          process::Stdio::Inherit};
}

void provision(const SystemPaths& paths, FinderPlatform& platform) {
  const std::filesystem::path& folder = paths.shared_folder;
  if (const int err = create_folder_with_parents(folder)) {
    log::warn(kFolderLogTarget, "[ShellIntegration] Could not create Tidewell folder " + folder.native() + ": " +
                                    process::os_error_text(err));
    return;
  }
  const auto leave_alone = [&](const std::string& what) {
    log::warn(kFolderLogTarget,
              "[ShellIntegration] Tidewell folder " + folder.native() + " " + what + "; leaving it alone");
  };
  const auto entry = inspect(folder);
  if (!entry) {
    leave_alone("cannot be read: " + process::os_error_text(errno));
    return;
  }
  if (entry->kind != EntryKind::Folder) {
    leave_alone(entry->kind == EntryKind::Link ? "is a symbolic link" : "is not a folder");
    return;
  }
  const auto relaxed = relax_folder_permissions(folder);
  if (!relaxed) {
    log::warn(kFolderLogTarget, "[ShellIntegration] Could not relax Tidewell folder permissions for " +
                                    folder.native() + ": " + relaxed.error().message);
  }
  // An icon set on a swapped-in link would land on its target.
  if (!still_checked_folder(folder, entry->info)) {
    if (relaxed) leave_alone("was replaced");
    return;
  }
  ensure_visible(paths, platform, folder);
}

}  // namespace

Result<void> relax_folder_permissions(const std::filesystem::path& folder) {
  const auto entry = inspect(folder);
  if (!entry) {
    const int err = errno;
    return make_error("chmod 0777 failed: " + process::os_error_text(err));
  }
  if (entry->kind == EntryKind::Link) return make_error(folder.native() + " is a symbolic link");
  if (entry->kind != EntryKind::Folder) return make_error(folder.native() + " is not a folder");
  Descriptor held;
  if (auto opened = open_mode(folder, entry->info, held); !opened) return opened;

  // chmod takes a path and follows a link there. Checking the entry right before each run is
  // enough: once our mode change went through, the folder is ours, and in the sticky shared
  // parent only its owner (or an administrator) can rename or remove it.
  if (!still_checked_folder(folder, entry->info)) return make_error("chmod +a failed: " + replaced_text(folder));
  // Drops the entry an earlier launch added so that "+a" does not stack a duplicate. On a first
  // launch there is none and chmod complains on standard error; that is expected and ignored.
  (void)process::run(chmod_acl("-a", folder));

  if (!still_checked_folder(folder, entry->info)) return make_error("chmod +a failed: " + replaced_text(folder));
  const auto added = process::run(chmod_acl("+a", folder));
  if (!added) return make_error("chmod +a failed: " + added.error().message);
  if (!added.value().status.success()) {
    return make_error("chmod +a exited with status " + added.value().status.to_string());
  }
  return {};
}

void ensure_visible_tidewell_folder(const SystemPaths& paths, FinderPlatform& platform) {
  try {
    provision(paths, platform);
  } catch (const std::exception& e) {
    // Runs on a detached thread: nothing may escape it.
    log::warn(kFolderLogTarget, std::string("[ShellIntegration] Tidewell folder setup stopped: ") + e.what());
  }
}

}  // namespace tidewell_desktop::shell_integration::macos
