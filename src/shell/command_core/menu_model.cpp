/*
 * Keeps page-built menus as trees whose size and depth stay bounded. A parent owns its children
 * through items_, while a child points back through the weak parent_, so the links form no
 * ownership cycle. insert and the two removers change both links together; insert adds depth, read
 * upwards, to height, read downwards, to test the nesting limit.
 */
#include "shell/command_core/menu_model.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "shell/command_core/limits.hpp"

namespace tidewell_desktop::shell::command_core {
namespace {

constexpr std::array<std::pair<MenuKind, std::string_view>, 6> kKindNames = {{
    {MenuKind::Menu, "menu"},
    {MenuKind::Submenu, "submenu"},
    {MenuKind::Item, "item"},
    {MenuKind::Check, "check"},
    {MenuKind::Icon, "icon"},
    {MenuKind::Separator, "separator"},
}};

std::string rid_text(const MenuNode& node) { return std::to_string(node.rid); }

}  // namespace

std::string_view menu_kind_name(MenuKind kind) {
  for (const auto& [k, name] : kKindNames) {
    if (k == kind) return name;
  }
  return "item";
}

std::optional<MenuKind> menu_kind_from(std::string_view name) {
  for (const auto& [k, kind_name] : kKindNames) {
    if (kind_name == name) return k;
  }
  return std::nullopt;
}

// A menu holding a submenu that holds one item has height 2: the item gives 0, the submenu 1.
std::size_t MenuNode::height() const {
  std::size_t deepest = 0;
  for (const auto& item : items_) deepest = std::max(deepest, item->height() + 1);
  return deepest;
}

// A parent that has been destroyed no longer locks, so its former children count as roots.
std::size_t MenuNode::depth() const {
  std::size_t levels = 0;
  for (auto up = parent_.lock(); up; up = up->parent_.lock()) ++levels;
  return levels;
}

Result<void> MenuNode::insert(std::size_t position, const std::vector<std::shared_ptr<MenuNode>>& items) {
  if (!holds_items())
    return make_error("resource " + rid_text(*this) + " is a " + std::string(menu_kind_name(kind_)) +
                      ", which holds no items");
  if (position > items_.size()) {
    return make_error("position " + std::to_string(position) + " is past the end of a menu of " +
                      std::to_string(items_.size()) + " items");
  }
  // Only this method grows items_, and never past the limit, so the subtraction cannot wrap.
  if (items.size() > kMaxMenuItems - items_.size()) {
    return make_error("a menu holds at most " + std::to_string(kMaxMenuItems) + " items");
  }
  std::set<const MenuNode*> seen;
  // The level the new items will take: under a submenu at depth 1 they land on level 2, and one of
  // height 1 reaches level 3.
  const std::size_t here = depth() + 1;
  for (const auto& item : items) {
    if (!seen.insert(item.get()).second) return make_error("item " + rid_text(*item) + " is listed twice");
    if (item->kind_ == MenuKind::Menu) {
      return make_error("menu " + rid_text(*item) + " cannot go inside another menu; use a submenu");
    }
    // A root ancestor has no parent, so the parent test below would let it into its own subtree;
    // this walk stops that.
    for (const MenuNode* up = this; up != nullptr; up = up->parent_.lock().get()) {
      if (up == item.get()) return make_error("submenu " + rid_text(*item) + " cannot contain itself");
    }
    if (item->parent_.lock()) return make_error("item " + rid_text(*item) + " is already in a menu; remove it first");
    if (here + item->height() > kMaxMenuDepth) {
      return make_error("menus nest at most " + std::to_string(kMaxMenuDepth) + " levels deep");
    }
  }
  // The node must already be owned by a shared_ptr, or this throws before any link has changed.
  const auto self = shared_from_this();
  for (const auto& item : items) item->parent_ = self;
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(position), items.begin(), items.end());
  return {};
}

Result<void> MenuNode::remove(const MenuNode& item) {
  const auto found =
      std::find_if(items_.begin(), items_.end(), [&](const auto& child) { return child.get() == &item; });
  if (found == items_.end()) return make_error("item " + rid_text(item) + " is not in menu " + rid_text(*this));
  (*found)->parent_.reset();
  // The parent link is cleared first because erase invalidates found and may destroy the item.
  items_.erase(found);
  return {};
}

Result<void> MenuNode::remove_at(std::size_t position) {
  if (!holds_items()) return make_error("resource " + rid_text(*this) + " holds no items");
  // A position equal to the size is valid for insert but names no item here.
  if (position >= items_.size()) {
    return make_error("no item at position " + std::to_string(position) + " in a menu of " +
                      std::to_string(items_.size()) + " items");
  }
  items_[position]->parent_.reset();
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(position));
  return {};
}

}  // namespace tidewell_desktop::shell::command_core
