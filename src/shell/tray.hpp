// A tray (status area) icon with a flat menu.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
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

// What the application holds of a tray icon it added: the way to change what the icon shows
// while it runs. Requests may come from any thread; the backend carries them out on the UI
// thread, and the change stays when the backend has to show the icon anew (the tray's bus
// connection made again, say). A handle outlives its icon safely: requests on an icon the shell
// has let go fail with an error. Every method is pure: a backend that leaves one out does not
// compile.
class Tray {
 public:
  Tray() = default;
  virtual ~Tray() = default;
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;
  Tray(Tray&&) = delete;
  Tray& operator=(Tray&&) = delete;

  virtual Result<void> set_tooltip(std::optional<std::string> tooltip) = 0;
  // Another picture: the config's other sizes and theme icon go with the old one. An image
  // whose pixels do not match its size is refused and the icon stays as it was.
  virtual Result<void> set_icon(Image icon) = 0;
  // The text beside the icon; none shows the icon alone.
  virtual Result<void> set_title(std::optional<std::string> title) = 0;
};

}  // namespace tidewell_desktop::shell
