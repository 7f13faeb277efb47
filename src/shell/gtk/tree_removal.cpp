#include "shell/gtk/tree_removal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "shell/gtk/file_descriptor.hpp"

namespace tidewell_desktop::shell::gtk {
namespace {

constexpr int kMaxDepth = 32;
constexpr std::size_t kMaxReportedErrors = 8;

struct Place {
  bool directory = false;
  std::uint32_t dev_major = 0;
  std::uint32_t dev_minor = 0;
  std::optional<std::uint64_t> mount_id;  // not on kernels before 5.8
  bool mount_root = false;
};

// statx tells the mount an entry is on, which tells a bind mount of the same file system
// apart where the device number cannot.
std::optional<Place> place_of(int dir_fd, const char* name, int flags) {
  struct statx stx {};
  if (::statx(dir_fd, name, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_MNT_ID, &stx) != 0) {
    return std::nullopt;
  }
  Place place;
  place.directory = S_ISDIR(stx.stx_mode);
  place.dev_major = stx.stx_dev_major;
  place.dev_minor = stx.stx_dev_minor;
  if ((stx.stx_mask & STATX_MNT_ID) != 0) place.mount_id = stx.stx_mnt_id;
  place.mount_root =
      (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  return place;
}

bool same_mount(const Place& a, const Place& b) {
  if (a.dev_major != b.dev_major || a.dev_minor != b.dev_minor) return false;
  if (a.mount_id && b.mount_id && *a.mount_id != *b.mount_id) return false;
  return true;
}

struct Removal {
  Place home;  // the mount everything removed must be on
  TreeRemoval result;

  void error(const std::string& path, const char* step) {
    if (result.errors.size() < kMaxReportedErrors)
      result.errors.push_back(path + ": " + step + ": " + std::strerror(errno));
  }
};

// False when something under it had to stay (so the folder above cannot go either).
bool remove_entry(int dir_fd, const std::string& name, const std::string& path, int depth, Removal& removal) {
  const auto place = place_of(dir_fd, name.c_str(), 0);
  if (!place) {
    if (errno == ENOENT) return true;
    removal.error(path, "stat");
    return false;
  }
  // Files can be mount points too (a bind mount of one file).
  if (place->mount_root || !same_mount(*place, removal.home)) {
    removal.result.kept_mounts.push_back(path);
    return false;
  }
  if (!place->directory) {
    if (::unlinkat(dir_fd, name.c_str(), 0) == 0 || errno == ENOENT) return true;
    removal.error(path, "unlink");
    return false;
  }
  const FileDescriptor sub(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!sub.ok()) {
    removal.error(path, "open");
    return false;
  }
  // What was opened must still be on our mount: nothing mounted there meanwhile.
  const auto opened = place_of(sub.get(), "", AT_EMPTY_PATH);
  if (!opened || opened->mount_root || !same_mount(*opened, removal.home)) {
    removal.result.kept_mounts.push_back(path);
    return false;
  }
  if (depth >= kMaxDepth) {
    errno = ELOOP;
    removal.error(path, "nested too deep");
    return false;
  }
  std::vector<std::string> names;
  if (const int copy = ::fcntl(sub.get(), F_DUPFD_CLOEXEC, 0); copy >= 0) {
    if (DIR* dir = ::fdopendir(copy)) {
      while (const dirent* entry = ::readdir(dir)) {
        const std::string_view child = entry->d_name;
        if (child != "." && child != "..") names.emplace_back(child);
      }
      ::closedir(dir);
    } else {
      ::close(copy);
    }
  }
  bool emptied = true;
  for (const auto& child : names) {
    std::string child_path = path;
    child_path.append("/").append(child);
    emptied = remove_entry(sub.get(), child, child_path, depth + 1, removal) && emptied;
  }
  if (!emptied) return false;
  if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
  removal.error(path, "remove");
  return false;
}

}  // namespace

TreeRemoval remove_tree_on_its_mount(int parent_fd, const std::string& name, const std::string& shown_as) {
  Removal removal;
  const auto home = place_of(parent_fd, "", AT_EMPTY_PATH);
  if (!home) {
    removal.error(shown_as, "stat of the folder above");
    return removal.result;
  }
  removal.home = *home;
  // The folder above is the mount's root when the runtime folder is a tmpfs of its own: only
  // its device and mount decide, not that attribute.
  removal.home.mount_root = false;
  (void)remove_entry(parent_fd, name, shown_as, 0, removal);
  return removal.result;
}

}  // namespace tidewell_desktop::shell::gtk
