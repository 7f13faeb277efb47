#include "shell_integration/linux/linux_shared_folder.hpp"

namespace tidewell_desktop::shell_integration::linux_desktop {

// PLACEHOLDER (filled in on the linux-folder branch): the folder the package creates.
std::filesystem::path shared_folder_path() { return "/srv/tidewell"; }

// PLACEHOLDER (filled in on the linux-folder branch): check the folder, add the GTK bookmark
// and the theme icon. Until then the Linux layer leaves the file system alone at launch.
void ensure_visible_tidewell_folder() {}

// PLACEHOLDER (filled in on the linux-folder branch): remove the bookmark and the icon.
void revert_visible(const std::filesystem::path& /*folder*/) {}

}  // namespace tidewell_desktop::shell_integration::linux_desktop
