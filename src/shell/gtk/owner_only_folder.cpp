/*
 * Creates a folder if it is missing, then takes group and other access away from it and from what
 * lies below. The top folder is opened once, and its device and the effective user become the
 * limits of the walk. From there two functions call each other: one lists a folder, the other
 * checks and tightens an entry and descends if it is a folder. Entries are reached by name
 * relative to an open parent descriptor; full paths serve only the messages. A shared record
 * carries the limits and the first error, which is returned once the walk has ended.
 */
#include "shell/gtk/owner_only_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/gtk/file_descriptor.hpp"

namespace tidewell_desktop::shell::gtk {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kOwnerBits = S_IRWXU;
constexpr mode_t kGroupAndOtherBits = S_IRWXG | S_IRWXO;
// WebKit's trees are a few levels deep; a deeper one is not ours to walk for ever.
constexpr int kMaxDepth = 32;

struct Walk {
  dev_t device = 0;
  uid_t owner = 0;
  std::optional<std::string> first_error;

  void note(const fs::path& path, const std::string& what) {
    if (!first_error) first_error = path.string() + ": " + what;
  }
  // Call it straight after the failing step, before another call can overwrite errno.
  void note_errno(const fs::path& path, const char* step) {
    note(path, std::string(step) + ": " + std::strerror(errno));
  }
};

// Reads all names and closes the listing before anything is changed or descended into. The copy
// shares its read position with dir_fd, so a second call on the same descriptor would continue at
// the end.
std::vector<std::string> entry_names(int dir_fd) {
  std::vector<std::string> names;
  // fdopendir takes the descriptor it is given; ours stays open, so it gets a copy.
  const int copy = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return names;
  DIR* dir = ::fdopendir(copy);
  // fdopendir owns the copy only on success; after a failure it must be closed here.
  if (dir == nullptr) {
    ::close(copy);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

void tighten_inside(int dir_fd, const fs::path& where, int depth, Walk& walk);

void tighten_entry(int dir_fd, const std::string& name, const fs::path& path, int depth, Walk& walk) {
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // An entry deleted since the listing needs no tightening, so ENOENT is no error here or below.
    if (errno != ENOENT) walk.note_errno(path, "stat");
    return;
  }
  // A link is never followed, and its own mode means nothing.
  if (S_ISLNK(st.st_mode) || st.st_dev != walk.device || st.st_uid != walk.owner) return;
  if (!S_ISDIR(st.st_mode)) {
    if ((st.st_mode & kGroupAndOtherBits) == 0) return;
    if (::fchmodat(dir_fd, name.c_str(), st.st_mode & kOwnerBits, AT_SYMLINK_NOFOLLOW) != 0 && errno != ENOENT) {
      walk.note_errno(path, "chmod");
    }
    return;
  }
  const FileDescriptor sub(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!sub.ok()) {
    // ELOOP and ENOTDIR mean that a link or another kind of file has taken the folder's place
    // since the stat.
    if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR) walk.note_errno(path, "open");
    return;
  }
  struct stat opened {};
  // What was opened must be what was looked at: not swapped for another folder meanwhile.
  if (::fstat(sub.get(), &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) return;
  // Only bits are removed: 0755 becomes 0700, while 0500 stays as it is.
  if ((opened.st_mode & kGroupAndOtherBits) != 0 && ::fchmod(sub.get(), opened.st_mode & kOwnerBits) != 0) {
    walk.note_errno(path, "chmod");
  }
  // Entries of the top folder have depth 0. A folder at depth 32 is still tightened itself, but
  // its contents are not visited.
  if (depth >= kMaxDepth) {
    walk.note(path, "nested too deep");
    return;
  }
  tighten_inside(sub.get(), path, depth + 1, walk);
}

void tighten_inside(int dir_fd, const fs::path& where, int depth, Walk& walk) {
  for (const auto& name : entry_names(dir_fd)) tighten_entry(dir_fd, name, where / name, depth, walk);
}

// mkdir for each missing component: a new one is the person's alone from its first moment.
Result<void> create_missing(const fs::path& folder) {
  fs::path built;
  // For "/a/b" this tries "/", "/a" and "/a/b"; those that exist give EEXIST and keep their mode
  // here.
  for (const auto& part : folder) {
    built /= part;
    if (::mkdir(built.c_str(), kOwnerBits) != 0 && errno != EEXIST) {
      return make_error("cannot create " + built.string() + ": " + std::strerror(errno));
    }
  }
  return {};
}

}  // namespace

Result<void> make_owner_only(const fs::path& folder) {
  if (auto created = create_missing(folder); !created) return created.error();
  const FileDescriptor top(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!top.ok()) {
    return make_error(folder.string() + " is left as it is (" +
                      (errno == ELOOP ? std::string("it is a link") : std::string(std::strerror(errno))) + ")");
  }
  struct stat st {};
  if (::fstat(top.get(), &st) != 0) return make_error(folder.string() + ": stat: " + std::strerror(errno));
  Walk walk;
  walk.device = st.st_dev;
  walk.owner = ::geteuid();
  if (st.st_uid != walk.owner) return make_error(folder.string() + " belongs to another user; left as it is");
  // Unlike the entries below, the top folder also gains missing owner bits: 0500 and 0755 both
  // become 0700.
  if ((st.st_mode & (kOwnerBits | kGroupAndOtherBits)) != kOwnerBits && ::fchmod(top.get(), kOwnerBits) != 0) {
    walk.note_errno(folder, "chmod");
  }
  tighten_inside(top.get(), folder, 0, walk);
  if (walk.first_error) return make_error(*walk.first_error);
  return {};
}

}  // namespace tidewell_desktop::shell::gtk
