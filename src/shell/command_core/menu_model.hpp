// Menus as pages build them: a menu holds items; a submenu is an item that holds items. Every
// item sits in at most one menu at a time, so the whole is a forest of bounded depth.
// UI thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "shell/command_core/accelerator.hpp"
#include "shell/command_core/resource_table.hpp"
#include "shell/image.hpp"

namespace tidewell_desktop::shell::command_core {

enum class MenuKind { Menu, Submenu, Item, Check, Icon, Separator };

[[nodiscard]] std::string_view menu_kind_name(MenuKind kind);
[[nodiscard]] std::optional<MenuKind> menu_kind_from(std::string_view name);

class MenuNode : public Resource, public std::enable_shared_from_this<MenuNode> {
 public:
  static constexpr std::string_view kKind = "menu";

  MenuNode(MenuKind kind, PageKey owner) : kind_(kind), owner_(std::move(owner)) {}
  [[nodiscard]] std::string_view kind() const override { return kind_ == MenuKind::Menu ? "menu" : "menu item"; }

  [[nodiscard]] MenuKind menu_kind() const { return kind_; }
  [[nodiscard]] bool holds_items() const { return kind_ == MenuKind::Menu || kind_ == MenuKind::Submenu; }
  [[nodiscard]] const PageKey& owner() const { return owner_; }

  ResourceId rid = 0;
  std::string id;  // the page's own name for the item, reported back on activation
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::optional<std::string> accelerator;  // as the page wrote it; parses with parse_accelerator
  std::shared_ptr<const Image> icon;

  [[nodiscard]] const std::vector<std::shared_ptr<MenuNode>>& items() const { return items_; }
  [[nodiscard]] std::shared_ptr<MenuNode> parent() const { return parent_.lock(); }

  // Checks everything first and changes nothing on failure.
  [[nodiscard]] Result<void> insert(std::size_t position, const std::vector<std::shared_ptr<MenuNode>>& items);
  [[nodiscard]] Result<void> remove(const MenuNode& item);
  [[nodiscard]] Result<void> remove_at(std::size_t position);

  // Levels below this node (0 for a leaf).
  [[nodiscard]] std::size_t height() const;
  // Levels above this node (0 for a node in no menu).
  [[nodiscard]] std::size_t depth() const;

 private:
  MenuKind kind_;
  PageKey owner_;
  std::vector<std::shared_ptr<MenuNode>> items_;
  std::weak_ptr<MenuNode> parent_;
};

}  // namespace tidewell_desktop::shell::command_core
