#include "shell_integration/linux/shared_folder_presence.hpp"

#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "core/log.hpp"
#include "gtk_common/glib_handle.hpp"
#include "shell_integration/gtk/gio_custom_icon.hpp"
#include "shell_integration/gtk/gtk_bookmarks.hpp"
#include "shell_integration/linux/folder_check.hpp"
#include "shell_integration/linux/kde_places.hpp"
#include "shell_integration/linux/theme_icon.hpp"
#include "shell_integration/logged_step.hpp"

namespace tidewell_desktop::shell_integration::linux_desktop {
namespace {

Result<std::filesystem::path> bookmarks_file() {
  auto file = gtk::bookmarks_file_location();
  if (!file) return make_error("no home folder to keep bookmarks in");
  return std::move(*file);
}

// A file we cannot read is no list: rewriting it would drop the user's bookmarks.
Result<gtk::BookmarksFile> read_bookmarks(const std::filesystem::path& file) {
  auto read = gtk::BookmarksFile::read(file);
  if (!read) return make_error("cannot read " + file.native() + ": " + read.error().message);
  return std::move(read).value();
}

// Paths are compared as written, without looking at the disk, so a bookmark of a link to the
// folder counts as another place. A bookmark with no local path matches nothing.
bool is_bookmark_of(const gtk::Bookmark& bookmark, const std::filesystem::path& folder) {
  return bookmark.path && std::filesystem::path(*bookmark.path) == folder;
}

}  // namespace

Result<void> set_folder_icon(const SystemPaths& paths, const std::filesystem::path& folder) {
  // Without a metadata store no file manager here shows custom icons: nothing to do, nothing to
  // warn about at every launch.
  if (!gtk::custom_icons_supported(folder.native())) return {};
  // Looked up after the support test, so a missing theme icon is an error only where an icon could
  // be kept.
  const auto icon = find_theme_icon(paths.app_icon_name);
  if (!icon) return make_error("the application icon " + paths.app_icon_name + " is not installed in the icon theme");
  const glib::String uri(g_filename_to_uri(icon->c_str(), nullptr, nullptr));
  if (!uri) return make_error("icon path " + icon->native() + " cannot be made a URI");
  // Links are not followed, in line with check_shared_folder, which does not accept a link as the
  // folder.
  return gtk::set_custom_icon(folder.native(), std::string(uri.get()), gtk::FollowLinks::No);
}

Result<void> clear_folder_icon(const std::filesystem::path& folder) {
  // Without a metadata store there is no icon to remove, so this counts as success.
  if (!gtk::custom_icons_supported(folder.native())) return {};
  return gtk::set_custom_icon(folder.native(), std::nullopt, gtk::FollowLinks::No);
}

// Presence goes by location: a bookmark of the folder under any name is ours, and one named
// "Tidewell" elsewhere is the user's.
Result<void> add_bookmark(const std::filesystem::path& folder) {
  const auto file = bookmarks_file();
  if (!file) return file.error();
  auto bookmarks = read_bookmarks(file.value());
  if (!bookmarks) return bookmarks.error();
  for (const auto& bookmark : bookmarks.value().bookmarks()) {
    if (is_bookmark_of(bookmark, folder)) return {};
  }
  auto line = gtk::bookmark_line(folder.native(), std::string(kBookmarkName));
  if (!line) return make_error("folder path " + folder.native() + " cannot be made a URI");
  // An index equal to the count places the line after the last bookmark, which leaves the user's
  // order as it was.
  bookmarks.value().insert(bookmarks.value().bookmarks().size(), std::move(*line));
  return bookmarks.value().write(file.value());
}

Result<void> remove_bookmarks(const std::filesystem::path& folder) {
  const auto file = bookmarks_file();
  if (!file) return file.error();
  auto bookmarks = read_bookmarks(file.value());
  if (!bookmarks) return bookmarks.error();
  auto& list = bookmarks.value();
  bool changed = false;
  // Runs backwards because erase() rebuilds the list and later entries move up. Going forwards,
  // with matches at 1 and 2, erasing 1 would move the second match to 1 while the loop went on to
  // 2 and missed it. An empty list skips the body.
  for (std::size_t i = list.bookmarks().size(); i-- > 0;) {
    if (!is_bookmark_of(list.bookmarks()[i], folder)) continue;
    // Copied because erase() rebuilds the vector this entry lives in.
    const gtk::Bookmark bookmark = list.bookmarks()[i];
    list.erase(bookmark);
    changed = true;
  }
  if (!changed) return {};
  return list.write(file.value());
}

Result<std::filesystem::path> kde_places_file() {
  auto file = kde_places_file_location();
  if (!file) return make_error("no home folder to keep KDE's places in");
  return std::move(*file);
}

// KDE reads the file whenever it is there, so an existing one always gets the folder. A new one
// is made only on KDE: KDE fills in its own places when it finds a file it did not write, so
// that costs a KDE user nothing, and no other desktop reads it.
Result<void> add_kde_place(const SystemPaths& paths, const std::filesystem::path& folder) {
  const auto file = kde_places_file();
  if (!file) return file.error();
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  const auto missing =
      desktop_is_kde(desktop != nullptr ? desktop : "") ? WhenMissing::Create : WhenMissing::LeaveMissing;
  return add_kde_place(file.value(), KdePlace{folder, std::string(kBookmarkName), paths.app_icon_name}, missing);
}

Result<void> remove_kde_places(const std::filesystem::path& folder) {
  const auto file = kde_places_file();
  if (!file) return file.error();
  return remove_kde_places(file.value(), folder);
}

void ensure_visible(const SystemPaths& paths, const std::filesystem::path& folder) {
  run_logged_step(kLogTarget, "[ShellIntegration] Could not set Tidewell folder icon: ", [&] {
    return set_folder_icon(paths, folder);
  });
  run_logged_step(kLogTarget, "[ShellIntegration] Could not add Tidewell folder to the file manager sidebar: ", [&] {
    return add_bookmark(folder);
  });
  run_logged_step(kLogTarget, "[ShellIntegration] Could not add Tidewell folder to KDE's places: ", [&] {
    return add_kde_place(paths, folder);
  });
}

void revert_visible(const std::filesystem::path& folder) {
  run_logged_step(kLogTarget, "[ShellIntegration] Could not remove Tidewell folder from the file manager sidebar: ",
                  [&] { return remove_bookmarks(folder); });
  run_logged_step(kLogTarget, "[ShellIntegration] Could not remove Tidewell folder from KDE's places: ", [&] {
    return remove_kde_places(folder);
  });
  run_logged_step(kLogTarget, "[ShellIntegration] Could not clear Tidewell folder icon: ", [&] {
    return clear_folder_icon(folder);
  });
}

void ensure_shared_folder(const SystemPaths& paths) {
  try {
    const auto& folder = paths.shared_folder;
    const FolderCheck check = check_shared_folder(folder);
    // The warning does not decide what follows: a directory with mode 0755 is warned about and
    // still gets its bookmark and icon, since is_folder is true for it.
    if (!check.shared) {
      log::warn(kLogTarget,
                "[ShellIntegration] Tidewell folder " + folder.native() + " " + check.shared.error().message);
    }
    // Neither a link nor a missing folder gets a bookmark or an icon.
    if (check.is_folder) ensure_visible(paths, folder);
  } catch (const std::exception& e) {
    // Runs on a detached thread: nothing may escape it.
    log::warn(kLogTarget, std::string("[ShellIntegration] Tidewell folder setup stopped: ") + e.what());
  }
}

}  // namespace tidewell_desktop::shell_integration::linux_desktop
