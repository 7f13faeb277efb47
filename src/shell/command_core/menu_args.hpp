// Arguments of the menus group (menu.*).
#pragma once

#include <optional>
#include <vector>

#include "shell/command_core/args.hpp"
#include "shell/command_core/menu_model.hpp"

namespace tidewell_desktop::shell::command_core {

struct MenuNewArgs {
  MenuKind kind = MenuKind::Item;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::optional<std::string> accelerator;
  std::optional<ResourceId> icon;
  std::vector<ResourceId> items;
};
[[nodiscard]] Result<MenuNewArgs> decode_menu_new(const json& args);

struct MenuInsertArgs {
  ResourceId rid = 0;
  std::vector<ResourceId> items;
  std::optional<std::size_t> position;  // none: the end (append) or the start (prepend)
};
[[nodiscard]] Result<MenuInsertArgs> decode_menu_append(const json& args);
[[nodiscard]] Result<MenuInsertArgs> decode_menu_prepend(const json& args);
[[nodiscard]] Result<MenuInsertArgs> decode_menu_insert(const json& args);

struct MenuRemoveArgs {
  ResourceId rid = 0;
  ResourceId item = 0;
};
[[nodiscard]] Result<MenuRemoveArgs> decode_menu_remove(const json& args);

struct MenuRemoveAtArgs {
  ResourceId rid = 0;
  std::size_t position = 0;
};
[[nodiscard]] Result<MenuRemoveAtArgs> decode_menu_remove_at(const json& args);

// Each field present is changed; a null accelerator or icon removes it.
struct MenuSetArgs {
  ResourceId rid = 0;
  std::optional<std::string> text;
  std::optional<bool> enabled;
  std::optional<bool> checked;
  std::optional<std::optional<std::string>> accelerator;
  std::optional<std::optional<ResourceId>> icon;
};
[[nodiscard]] Result<MenuSetArgs> decode_menu_set(const json& args);

// Popping up or installing a menu, in a window given by label or the caller's own.
struct MenuWindowArgs {
  ResourceId rid = 0;
  std::optional<std::string> window;
};
[[nodiscard]] Result<MenuWindowArgs> decode_menu_popup(const json& args);
[[nodiscard]] Result<MenuWindowArgs> decode_menu_set_as_window_menu(const json& args);
[[nodiscard]] Result<MenuWindowArgs> decode_menu_set_as_app_menu(const json& args);
[[nodiscard]] Result<MenuWindowArgs> decode_menu_set_as_help_menu(const json& args);
[[nodiscard]] Result<MenuWindowArgs> decode_menu_set_as_windows_menu(const json& args);

}  // namespace tidewell_desktop::shell::command_core
