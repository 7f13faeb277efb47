/*
 * Gives each resource an id, ties it to the page that added it, and keeps a count and a total
 * weight per window in usage_. Calls that name an id work only for the owning page. Each removal
 * follows the same order: take the resource out of its entry, settle usage_ through forget, erase
 * the entry, and only then run the released() hook.
 */
#include "shell/command_core/resource_table.hpp"

#include <algorithm>

#include "shell/command_core/limits.hpp"

namespace tidewell_desktop::shell::command_core {

Error unknown_resource(ResourceId id) { return make_error("unknown resource id " + std::to_string(id)); }

Result<ResourceId> ResourceTable::add(const PageKey& owner, std::shared_ptr<Resource> resource, std::size_t weight) {
  Usage& usage = usage_[owner.window];
  if (usage.count >= kMaxResourcesPerWindow) {
    return make_error("this window's pages hold " + std::to_string(kMaxResourcesPerWindow) +
                      " resources already; close some first");
  }
  // Subtracting cannot wrap: add and reweigh both keep a window's weight within the limit. With
  // 250 MiB held, 6 remain, so a weight of 10 MiB is refused.
  if (weight > kMaxImageBytesPerWindow - usage.weight) {
    return make_error("this window's images would exceed " +
                      std::to_string(kMaxImageBytesPerWindow / (std::size_t{1024} * 1024)) + " MiB; close some first");
  }
  const ResourceId id = next_id_++;
  entries_.emplace(id, Entry{owner, std::move(resource), weight});
  usage.count += 1;
  usage.weight += weight;
  return id;
}

Result<std::shared_ptr<Resource>> ResourceTable::lookup(const PageKey& caller, ResourceId id) const {
  const auto found = entries_.find(id);
  // Another page's resource is as unknown to the caller as one that never existed.
  if (found == entries_.end() || found->second.owner != caller) return unknown_resource(id);
  return found->second.resource;
}

// Reads the entry's owner and weight, so it must run before the entry is erased. The window's
// record goes with its last resource.
void ResourceTable::forget(const Entry& entry) {
  const auto usage = usage_.find(entry.owner.window);
  if (usage == usage_.end()) return;
  usage->second.count -= 1;
  usage->second.weight -= entry.weight;
  if (usage->second.count == 0) usage_.erase(usage);
}

Result<void> ResourceTable::reweigh(const PageKey& caller, ResourceId id, std::size_t weight) {
  const auto found = entries_.find(id);
  if (found == entries_.end() || found->second.owner != caller) return unknown_resource(id);
  Usage& usage = usage_[caller.window];
  // The old weight is taken out first, as the new one replaces it. If the window holds 200 MiB,
  // 100 of them this resource's, a new weight of 150 passes: others is 100, leaving 156. A refusal
  // changes nothing.
  const std::size_t others = usage.weight - found->second.weight;
  if (weight > kMaxImageBytesPerWindow - std::min(others, kMaxImageBytesPerWindow)) {
    return make_error("this window's images would exceed " +
                      std::to_string(kMaxImageBytesPerWindow / (std::size_t{1024} * 1024)) + " MiB; close some first");
  }
  usage.weight = others + weight;
  found->second.weight = weight;
  return {};
}

Result<void> ResourceTable::close(const PageKey& caller, ResourceId id) {
  const auto found = entries_.find(id);
  if (found == entries_.end() || found->second.owner != caller) return unknown_resource(id);
  // Moved out so the resource outlives its entry and is still there for the hook.
  auto resource = std::move(found->second.resource);
  forget(found->second);
  entries_.erase(found);
  release({std::move(resource)});
  return {};
}

// Returns shared pointers, so the results stay valid even if the caller closes those ids while
// walking the list.
std::vector<std::pair<ResourceId, std::shared_ptr<Resource>>> ResourceTable::owned_by(const PageKey& owner) const {
  std::vector<std::pair<ResourceId, std::shared_ptr<Resource>>> out;
  for (const auto& [id, entry] : entries_) {
    if (entry.owner == owner) out.emplace_back(id, entry.resource);
  }
  return out;
}

std::vector<std::shared_ptr<Resource>> ResourceTable::all() const {
  std::vector<std::shared_ptr<Resource>> out;
  for (const auto& [id, entry] : entries_) out.push_back(entry.resource);
  return out;
}

void ResourceTable::release_page(const PageKey& owner) {
  release_where([&owner](const Entry& entry) { return entry.owner == owner; });
}

void ResourceTable::release_window(std::string_view window) {
  release_where([window](const Entry& entry) { return entry.owner.window == window; });
}

// Gathers every match before any hook runs. A hook may close other resources, and doing that
// during this loop could invalidate its iterator.
template <class Matches>
void ResourceTable::release_where(const Matches& matches) {
  std::vector<std::shared_ptr<Resource>> gone;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (matches(it->second)) {
      forget(it->second);
      gone.push_back(std::move(it->second.resource));
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  release(std::move(gone));
}

std::size_t ResourceTable::count_in_window(std::string_view window, std::string_view kind) const {
  std::size_t count = 0;
  for (const auto& [id, entry] : entries_) {
    if (entry.owner.window == window && entry.resource->kind() == kind) ++count;
  }
  return count;
}

// The vector keeps each resource alive until all the hooks have run, so one hook may still use
// another resource from the same batch.
void ResourceTable::release(std::vector<std::shared_ptr<Resource>> gone) {
  // Out of the table first, so a release hook that reaches back into the table sees it settled.
  for (const auto& resource : gone) resource->released();
}

}  // namespace tidewell_desktop::shell::command_core
