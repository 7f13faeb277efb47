// An in-memory Finder layer. Every answer the platform can give is a field to set up, and
// every call is written to `calls` in order, so tests check what ran and when.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "shell_integration/macos/finder_platform.hpp"

namespace tidewell_desktop::testing {

namespace mac = shell_integration::macos;

// Replaces the macOS Finder calls with plain memory, so code written against mac::FinderPlatform
// can run in a test. The answer fields are read at the moment of each call, so a test may change
// one between two calls. Image and Item carry the strings they were made from, which later calls
// log or insert. Each List only refers back to this object: all of them share one sidebar and one
// log, and neither a List nor a pool handle may outlive it.
class FakeFinderPlatform final : public mac::FinderPlatform {
 public:
  // Workspace
  bool image_loads = true;
  // Checked before image_loads, so the throw wins whatever that field says.
  bool image_load_throws = false;
  bool set_icon_answer = true;
  // The answer when set_icon gets a null image, which clears the icon; set_icon_answer covers the
  // rest.
  bool clear_icon_answer = true;
  // Favourites list
  bool list_class_exists = true;
  bool item_class_exists = true;
  bool item_init_yields_item = true;
  bool insert_answer = true;
  bool has_remove_item_error = true;
  bool has_remove_item = true;
  // The list's entries; nothing stands for a snapshot that yields nil.
  std::optional<std::vector<mac::SidebarItem>> sidebar = std::vector<mac::SidebarItem>{};

  std::vector<std::string> calls;

  static mac::SidebarItem entry(std::string name, std::string path) {
    return mac::SidebarItem{std::move(name), mac::SidebarItemUrl{std::move(path)}};
  }

  std::shared_ptr<void> autorelease_pool() override {
    calls.emplace_back("pool push");
    // The pointer owns nothing. Its deleter logs the drain when the last copy goes, so the entry's
    // place in calls shows what ran inside the pool.
    return std::shared_ptr<void>(this, [](FakeFinderPlatform* self) { self->calls.emplace_back("pool drain"); });
  }

  std::unique_ptr<mac::FolderImage> load_image(const std::string& path) override {
    calls.push_back("load_image " + path);
    if (image_load_throws) throw std::runtime_error("image decoder exploded");
    if (!image_loads) return nullptr;
    return std::make_unique<Image>(path);
  }

  bool set_icon(const mac::FolderImage* image, const std::string& folder) override {
    if (image == nullptr) {
      calls.push_back("set_icon nil " + folder);
      return clear_icon_answer;
    }
    // The cast holds only for images that came from load_image.
    calls.push_back("set_icon " + static_cast<const Image*>(image)->path + " " + folder);
    return set_icon_answer;
  }

  std::unique_ptr<mac::FavoritesList> open_list(std::string_view identifier) override {
    calls.push_back("open_list " + std::string(identifier));
    if (!list_class_exists) return nullptr;
    return std::make_unique<List>(*this);
  }

  bool has_item_class() override {
    calls.emplace_back("has_item_class");
    return item_class_exists;
  }

  std::unique_ptr<mac::NewSidebarItem> make_item(const std::string& name, const std::string& folder) override {
    calls.push_back("make_item " + name + " " + folder);
    if (!item_init_yields_item) return nullptr;
    return std::make_unique<Item>(name, folder);
  }

  void settle(std::chrono::milliseconds limit) override {
    // Returns at once; a limit of 250 ms just logs "settle 250ms".
    calls.push_back("settle " + std::to_string(limit.count()) + "ms");
  }

 private:
  struct Image final : mac::FolderImage {
    explicit Image(std::string p) : path(std::move(p)) {}
    std::string path;
  };
  struct Item final : mac::NewSidebarItem {
    Item(std::string n, std::string f) : name(std::move(n)), folder(std::move(f)) {}
    std::string name;
    std::string folder;
  };

  class List final : public mac::FavoritesList {
   public:
    explicit List(FakeFinderPlatform& platform) : p_(platform) {}

    std::optional<std::vector<mac::SidebarItem>> snapshot_items() override {
      p_.calls.emplace_back("snapshot");
      // Returned by value, so a snapshot already taken keeps its entries through later inserts and
      // removals.
      return p_.sidebar;
    }
    bool insert_item(const mac::NewSidebarItem& item, std::size_t index) override {
      const auto& it = static_cast<const Item&>(item);
      p_.calls.push_back("insert " + it.name + " " + it.folder + " at " + std::to_string(index));
      // A refused insert is already logged but leaves the sidebar as it was.
      if (!p_.insert_answer) return false;
      if (!p_.sidebar) p_.sidebar.emplace();
      auto& entries = *p_.sidebar;
      // An index past the end appends: 5 with two entries inserts at 2, while the log still says
      // "at 5".
      const auto at = std::min(index, entries.size());
      entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(at), entry(it.name, it.folder));
      return true;
    }
    bool responds_to_remove_item_error() override { return p_.has_remove_item_error; }
    bool responds_to_remove_item() override { return p_.has_remove_item; }
    void remove_item_error(std::size_t index) override { remove("removeItem:error: ", index); }
    void remove_item(std::size_t index) override { remove("removeItem: ", index); }

   private:
    // Both removal forms end here and differ only in the logged prefix. The sidebar must hold a
    // list and index must be below its size; nothing is clamped as in insert_item.
    void remove(const std::string& form, std::size_t index) {
      p_.calls.push_back(form + std::to_string(index));
      auto& entries = *p_.sidebar;
      entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index));
    }
    FakeFinderPlatform& p_;
  };
};

}  // namespace tidewell_desktop::testing
