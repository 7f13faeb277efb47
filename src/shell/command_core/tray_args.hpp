// Arguments of the tray group (tray.*).
#pragma once

#include <optional>

#include "shell/command_core/args.hpp"

namespace tidewell_desktop::shell::command_core {

// An empty optional means the call gave no value. The two bools have no such state: decoding has
// already put their defaults in.
struct TrayNewArgs {
  std::optional<std::string> id;  // none: the shell picks one
  std::optional<ResourceId> icon;
  bool icon_as_template = false;
  std::optional<std::string> tooltip;
  std::optional<std::string> title;
  std::optional<ResourceId> menu;
  bool show_menu_on_left_click = true;
  // When set, this has passed absolute_path, while tooltip and title are only read as strings with
  // a length limit.
  std::optional<std::string> temp_dir;
};
[[nodiscard]] Result<TrayNewArgs> decode_tray_new(const json& args);

struct TrayIdArgs {
  std::string id;
};
[[nodiscard]] Result<TrayIdArgs> decode_tray_get_by_id(const json& args);
[[nodiscard]] Result<TrayIdArgs> decode_tray_remove_by_id(const json& args);

// A resource set or cleared (null).
struct TrayResourceArgs {
  // The zero is just an initial value: the decoders return either a struct with the rid they read
  // or an error.
  ResourceId rid = 0;
  std::optional<ResourceId> value;
};
[[nodiscard]] Result<TrayResourceArgs> decode_tray_set_icon(const json& args);
[[nodiscard]] Result<TrayResourceArgs> decode_tray_set_menu(const json& args);

// A text set or cleared (null).
struct TrayTextArgs {
  ResourceId rid = 0;
  // None stands for an explicit null; a call without the field fails to decode instead.
  std::optional<std::string> value;
};
[[nodiscard]] Result<TrayTextArgs> decode_tray_set_tooltip(const json& args);
[[nodiscard]] Result<TrayTextArgs> decode_tray_set_title(const json& args);
[[nodiscard]] Result<TrayTextArgs> decode_tray_set_temp_dir(const json& args);

struct TrayFlagArgs {
  ResourceId rid = 0;
  bool value = false;
};
[[nodiscard]] Result<TrayFlagArgs> decode_tray_set_visible(const json& args);
[[nodiscard]] Result<TrayFlagArgs> decode_tray_set_icon_as_template(const json& args);
[[nodiscard]] Result<TrayFlagArgs> decode_tray_set_show_menu_on_left_click(const json& args);

}  // namespace tidewell_desktop::shell::command_core
