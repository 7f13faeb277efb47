/*
 * Puts an icon and a sidebar favourite on a folder in the Finder and takes both off again,
 * reaching the system only through the FinderPlatform passed in. ensure_visible and revert_visible
 * run their steps one after another, and a step that fails is logged without stopping the next.
 * Each step checks its paths for valid UTF-8 before it touches the platform, then holds an
 * autorelease pool until it returns. The sidebar steps let the list settle before they read a
 * snapshot and again after a change. Adding looks for an entry by name, removing by path.
 */
#include "shell_integration/macos/finder_steps.hpp"

#include <exception>
#include <system_error>
#include <vector>

#include "core/log.hpp"
#include "core/process.hpp"
#include "shell_integration/logged_step.hpp"
#include "shell_integration/macos/shared_folder.hpp"

namespace tidewell_desktop::shell_integration::macos {
namespace {

constexpr std::string_view kFolderNotUtf8 = "folder path is not valid UTF-8";

// A path's parent, or nothing when it has none (the root, or an empty path).
std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path) {
  // A bare name such as "app" passes this test and yields an empty parent; asking again for the
  // parent of that empty path gives nothing.
  if (path.relative_path().empty()) return std::nullopt;
  return path.parent_path();
}

bool folder_is_valid_utf8(const std::filesystem::path& folder) { return is_valid_utf8(folder.native()); }

// The step has finished when this returns, so callers can pass lambdas that capture by reference.
template <class Step>
void run_step(std::string_view head, Step&& step) {
  run_logged_step(kLogTarget, head, std::forward<Step>(step));
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  // Decoding replaces every invalid sequence, so it changes nothing only for valid text.
  return process::lossy_utf8(text) == text;
}

std::string sidebar_display_name(const std::filesystem::path& folder) {
  // Trailing separators and "." components do not name anything; ".." and the root have no name.
  std::optional<std::string> last;
  for (const auto& component : folder.relative_path()) {
    const auto& text = component.native();
    // "/Users/Shared/Tidewell/" ends in an empty component, which is skipped, so "Tidewell" stays
    // the last name.
    if (text.empty() || text == ".") continue;
    last = text;
  }
  // Dot-dot is not resolved: "/a/b/.." gets the fallback name, not "a".
  if (!last || *last == ".." || !is_valid_utf8(*last)) return std::string(kFallbackDisplayName);
  return *last;
}

std::optional<std::filesystem::path> find_bundle_icon(const SystemPaths& paths) {
  const auto exe = current_executable(paths);
  if (!exe) return std::nullopt;
  const auto exe_dir = parent_of(*exe);
  if (!exe_dir) return std::nullopt;
  // For X.app/Contents/MacOS/app, exe_dir is X.app/Contents/MacOS and this is X.app/Contents.
  const auto contents = parent_of(*exe_dir);
  if (!contents) return std::nullopt;
  const std::filesystem::path resources = *contents / "Resources";
  for (const auto& candidate : {resources / "icon.icns", resources / "icons" / "icon.icns"}) {
    std::error_code ec;
    // With the error code overload, a candidate that is missing or cannot be examined counts as
    // absent instead of throwing.
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

std::unique_ptr<FavoritesList> make_favorites_list(FinderPlatform& platform) {
  return platform.open_list(kFavoritesListIdentifier);
}

Result<void> set_folder_icon(const SystemPaths& paths, FinderPlatform& platform, const std::filesystem::path& folder) {
  const auto icon = find_bundle_icon(paths);
  if (!icon) return make_error("icon.icns not found in app bundle");
  if (!is_valid_utf8(icon->native())) return make_error("icon path is not valid UTF-8");
  if (!folder_is_valid_utf8(folder)) return make_error(std::string(kFolderNotUtf8));

  // Declared before the image so that it is destroyed after it.
  const auto pool = platform.autorelease_pool();
  const auto image = platform.load_image(icon->native());
  if (!image) return make_error("could not load icon image at " + icon->native());
  if (!platform.set_icon(image.get(), folder.native())) {
    return make_error("NSWorkspace setIcon:forFile: returned false");
  }
  return {};
}

Result<void> add_sidebar_favorite(FinderPlatform& platform, const std::filesystem::path& folder) {
  const std::string name = sidebar_display_name(folder);
  if (!folder_is_valid_utf8(folder)) return make_error(std::string(kFolderNotUtf8));

  const auto pool = platform.autorelease_pool();
  const auto list = make_favorites_list(platform);
  if (!list) return make_error("SFLGenericList is unavailable");
  platform.settle(kSettleLimit);

  std::vector<std::string> names;
  if (auto snapshot = list->snapshot_items()) {
    names.reserve(snapshot->size());
    // Unnamed entries are kept as empty strings so that names.size() stays the entry count, used
    // below as the insertion index: three entries, one unnamed, put the new item at index 3.
    // Without a snapshot the index is 0.
    for (const auto& item : *snapshot) names.push_back(item.name.value_or(std::string()));
  }
  // Presence is judged by name alone: an entry of that name elsewhere counts as ours.
  for (const auto& existing : names) {
    if (existing == name) return {};
  }

  if (!platform.has_item_class()) return make_error("SFLItem class is unavailable");
  const auto item = platform.make_item(name, folder.native());
  if (!item) return make_error("SFLItem initWithName:URL:properties: returned nil");
  const bool inserted = list->insert_item(*item, names.size());
  // Settles before the result is looked at, so the list gets its time after a refused insert too.
  platform.settle(kSettleLimit);
  if (!inserted) return make_error("SFLGenericList insertItem:atIndex:error: returned false");
  return {};
}

Result<void> remove_sidebar_favorite(FinderPlatform& platform, const std::filesystem::path& folder) {
  if (!folder_is_valid_utf8(folder)) return make_error(std::string(kFolderNotUtf8));

  const auto pool = platform.autorelease_pool();
  const auto list = make_favorites_list(platform);
  if (!list) return make_error("SFLGenericList is unavailable");
  platform.settle(kSettleLimit);

  const auto snapshot = list->snapshot_items();
  if (!snapshot) return {};
  // Removal goes by location: the first entry for the folder, whatever its name.
  std::optional<std::size_t> match;
  for (std::size_t i = 0; i < snapshot->size(); ++i) {
    const auto& url = (*snapshot)[i].url;
    // The paths are compared as exact text, so a trailing slash on one side alone prevents a
    // match.
    if (url && url->path && *url->path == folder.native()) {
      match = i;
      break;
    }
  }
  // No entry means success, so removing twice is harmless.
  if (!match) return {};

  // The index counts in the latest snapshot, so no other snapshot may be taken between the search
  // and this call. Neither form reports an answer, so success below means only that removal was
  // requested.
  if (list->responds_to_remove_item_error()) {
    list->remove_item_error(*match);
  } else if (list->responds_to_remove_item()) {
    list->remove_item(*match);
  } else {
    return make_error("SFLGenericList responds to neither removeItem:error: nor removeItem:");
  }
  platform.settle(kSettleLimit);
  return {};
}

Result<void> clear_folder_icon(FinderPlatform& platform, const std::filesystem::path& folder) {
  if (!folder_is_valid_utf8(folder)) return make_error(std::string(kFolderNotUtf8));
  const auto pool = platform.autorelease_pool();
  // A null image clears the icon, so this works without finding the bundle's icon file.
  if (!platform.set_icon(nullptr, folder.native())) {
    return make_error("NSWorkspace setIcon:nil forFile: returned false");
  }
  return {};
}

void ensure_visible(const SystemPaths& paths, FinderPlatform& platform, const std::filesystem::path& folder) {
  run_step("[ShellIntegration] Could not set macOS folder icon: ",
           [&] { return set_folder_icon(paths, platform, folder); });
  run_step("[ShellIntegration] Could not add Tidewell folder to Finder sidebar: ",
           [&] { return add_sidebar_favorite(platform, folder); });
}

void revert_visible(FinderPlatform& platform, const std::filesystem::path& folder) {
  run_step("[ShellIntegration] Could not remove Tidewell folder from Finder sidebar: ",
           [&] { return remove_sidebar_favorite(platform, folder); });
  run_step("[ShellIntegration] Could not clear Tidewell folder icon: ",
           [&] { return clear_folder_icon(platform, folder); });
}

}  // namespace tidewell_desktop::shell_integration::macos
