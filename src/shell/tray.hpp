// A tray (status area) icon with a flat menu.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/image.hpp"

namespace tidewell_desktop::shell {

class Application;

struct MenuEntry {
  std::string id;
  std::string label;
  bool enabled = true;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState button_state = ButtonState::Up;
};

// Whether anything on the desktop shows tray icons (a status notifier host, a menu bar).
enum class TrayHostState { Absent, Present };

// Which main window a primary click on the tray icon puts away; any other it shows and brings
// forward with the keyboard focus.
enum class TrayClickHides {
  // Every visible one, covered by other windows or not: the rule of a macOS menu-bar item.
  VisibleWindow,
  // Only the active one: a panel's icon, which people click to bring a covered window
  // forward, and again to put it away.
  ActiveWindow,
};

struct TrayConfig {
  std::string id;
  std::optional<std::string> tooltip;
  Image icon;
  // The same icon at other sizes, for hosts that draw pixmaps (HiDPI and large panels).
  std::vector<Image> icon_sizes;
  // The icon's name in the desktop's icon theme, preferred by hosts that read themes; and a
  // folder to look for it first (a build tree's), empty when it is installed.
  std::string icon_name;
  std::string icon_theme_path;
  bool icon_as_template = false;
  std::optional<std::string> title;
  std::vector<MenuEntry> menu;
  bool menu_on_left_click = true;
  // Both run on the UI thread.
  std::function<void(Application&, const std::string& entry_id)> on_menu_event;
  std::function<void(Application&, const TrayIconEvent&)> on_icon_event;
  // Told the host state found after registration, then every change. UI thread, never from
  // inside add_tray; a shell whose tray is always shown reports Present once.
  std::function<void(Application&, TrayHostState)> on_host_change;
};

}  // namespace tidewell_desktop::shell
