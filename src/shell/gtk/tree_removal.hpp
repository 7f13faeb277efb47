// Removing a folder tree without leaving the mount it is on: a leftover folder of WebKit's
// sandbox launcher may have had something mounted on it (or inside it) that outlived the
// process, and its files are not leftovers.
#pragma once

#include <string>
#include <vector>

namespace tidewell_desktop::shell::gtk {

struct TreeRemoval {
  std::vector<std::string> kept_mounts;  // mount points met, left with what they hold
  std::vector<std::string> errors;       // the first few things that could not go, and why
};

// Removes `name` in the folder open as `parent_fd`, with everything under it. Links are
// removed, never followed. A folder that is a mount point (another file system, or a bind
// mount of the same one) is never entered nor removed, `name` itself included; the folders
// above it stay as they must. `shown_as` is how paths appear in the result.
[[nodiscard]] TreeRemoval remove_tree_on_its_mount(int parent_fd, const std::string& name, const std::string& shown_as);

}  // namespace tidewell_desktop::shell::gtk
