// Everything a page creates through the shell (listeners, images, menus, tray icons) is a
// resource with an id. A resource belongs to the page that created it: only that page can
// reach it by id, and it goes when the page closes it or when the page goes away.
// UI thread only.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "shell/command_core/args.hpp"

namespace tidewell_desktop::shell::command_core {

// One loaded document in one window; `page` is the bridge's token for the document.
struct PageKey {
  std::string window;
  std::string page;
  auto operator<=>(const PageKey&) const = default;
};

class Resource {
 public:
  Resource() = default;
  Resource(const Resource&) = delete;
  Resource& operator=(const Resource&) = delete;
  Resource(Resource&&) = delete;
  Resource& operator=(Resource&&) = delete;
  virtual ~Resource() = default;
  [[nodiscard]] virtual std::string_view kind() const = 0;
  // Runs once when the resource leaves the table (closed, or its page went away).
  virtual void released() {}
};

class ResourceTable {
 public:
  // Counts and `weight` (image bytes) go against the owner's window, whichever of its
  // documents holds them.
  [[nodiscard]] Result<ResourceId> add(const PageKey& owner, std::shared_ptr<Resource> resource,
                                       std::size_t weight = 0);

  // The caller's own resource of type T.
  template <class T>
  [[nodiscard]] Result<std::shared_ptr<T>> get(const PageKey& caller, ResourceId id) const {
    auto any = lookup(caller, id);
    if (!any) return any.error();
    auto typed = std::dynamic_pointer_cast<T>(any.value());
    if (!typed)
      return make_error("resource " + std::to_string(id) + " is a " + std::string(any.value()->kind()) + ", not a " +
                        std::string(T::kKind));
    return typed;
  }
  [[nodiscard]] Result<std::shared_ptr<Resource>> lookup(const PageKey& caller, ResourceId id) const;

  [[nodiscard]] Result<void> close(const PageKey& caller, ResourceId id);
  // Changes what the caller's resource counts against its window's image budget (a tray
  // that shows another icon); refused, changing nothing, when the budget would be passed.
  [[nodiscard]] Result<void> reweigh(const PageKey& caller, ResourceId id, std::size_t weight);
  // The page's own resources of one kind, oldest first.
  [[nodiscard]] std::vector<std::pair<ResourceId, std::shared_ptr<Resource>>> owned_by(const PageKey& owner) const;

  [[nodiscard]] std::vector<std::shared_ptr<Resource>> all() const;

  // Releases every resource of one document, or of every document in a window.
  void release_page(const PageKey& owner);
  void release_window(std::string_view window);

  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  // Resources of this kind held by any document of the window.
  [[nodiscard]] std::size_t count_in_window(std::string_view window, std::string_view kind) const;

 private:
  struct Entry {
    PageKey owner;
    std::shared_ptr<Resource> resource;
    std::size_t weight = 0;
  };
  struct Usage {
    std::size_t count = 0;
    std::size_t weight = 0;
  };
  void release(std::vector<std::shared_ptr<Resource>> gone);
  void forget(const Entry& entry);
  // Drops every entry that matches, then releases what they held outside the loop.
  template <class Matches>
  void release_where(const Matches& matches);

  ResourceId next_id_ = 1;
  std::map<ResourceId, Entry> entries_;
  std::map<std::string, Usage, std::less<>> usage_;  // by window
};

[[nodiscard]] Error unknown_resource(ResourceId id);

}  // namespace tidewell_desktop::shell::command_core
