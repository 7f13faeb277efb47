// What the folder icon and sidebar steps need from the platform, and nothing more. The calls
// mirror the Finder ones one to one (docs/finder-integration.md maps each onto AppKit and the
// SharedFileList classes), so the steps and their error texts are written once and every
// failure can be staged by a fake.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell_desktop::shell_integration::macos {

// An image loaded from a file, ready to become a folder icon.
class FolderImage {
 public:
  virtual ~FolderImage() = default;
};

// A sidebar item made by the platform, not yet in any list.
class NewSidebarItem {
 public:
  virtual ~NewSidebarItem() = default;
};

// The location of a sidebar entry. `path` is missing when the location has none.
struct SidebarItemUrl {
  std::optional<std::string> path;
};

// One entry of a favourites snapshot, as read; any part may be missing.
struct SidebarItem {
  std::optional<std::string> name;
  std::optional<SidebarItemUrl> url;
};

// An open favourites list. Removal names an entry by its index in the latest snapshot.
class FavoritesList {
 public:
  virtual ~FavoritesList() = default;

  // Nothing when the list yields no snapshot at all.
  [[nodiscard]] virtual std::optional<std::vector<SidebarItem>> snapshot_items() = 0;
  // False when the list refuses the item.
  [[nodiscard]] virtual bool insert_item(const NewSidebarItem& item, std::size_t index) = 0;

  // The two removal forms; either may be missing. Their answers are not reported.
  [[nodiscard]] virtual bool responds_to_remove_item_error() = 0;
  [[nodiscard]] virtual bool responds_to_remove_item() = 0;
  virtual void remove_item_error(std::size_t snapshot_index) = 0;
  virtual void remove_item(std::size_t snapshot_index) = 0;
};

class FinderPlatform {
 public:
  virtual ~FinderPlatform() = default;

  // Scope of the temporaries one step creates; released when the returned value goes.
  [[nodiscard]] virtual std::shared_ptr<void> autorelease_pool() = 0;

  // Nothing when the file does not yield an image.
  [[nodiscard]] virtual std::unique_ptr<FolderImage> load_image(const std::string& path) = 0;
  // Sets the folder's custom icon, or clears it when `image` is null. False when refused.
  [[nodiscard]] virtual bool set_icon(const FolderImage* image, const std::string& folder) = 0;

  // The list known by `identifier`; nothing when the list class is missing or yields no list.
  [[nodiscard]] virtual std::unique_ptr<FavoritesList> open_list(std::string_view identifier) = 0;
  [[nodiscard]] virtual bool has_item_class() = 0;
  // An item named `name` for the directory `folder`; nothing when none results.
  [[nodiscard]] virtual std::unique_ptr<NewSidebarItem> make_item(const std::string& name,
                                                                  const std::string& folder) = 0;

  // Gives the calling thread's own event loop up to `limit` to deliver what a list change set off.
  virtual void settle(std::chrono::milliseconds limit) = 0;
};

// Makes the platform for one operation; the layer is given the one of the system it runs on.
using FinderPlatformMaker = std::function<std::unique_ptr<FinderPlatform>()>;

}  // namespace tidewell_desktop::shell_integration::macos
