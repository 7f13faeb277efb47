// The windows' icon as window managers, task bars and switchers read it (_NET_WM_ICON on X11):
// the themed icon by name, which GTK hands over at every size the theme has, or failing that
// a list of PNGs at the sizes the package installs.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <string_view>
#include <vector>

#include "shell/image.hpp"

namespace tidewell_desktop::shell::gtk {

struct WindowIcon {
  std::string name;                    // in the icon theme
  std::string theme_path;              // searched first; empty for none
  std::vector<std::string_view> pngs;  // where the theme lacks `name`
  const Image* fallback = nullptr;     // where neither is there
};

// UI thread. Also makes it every later window's default (dialogs included).
void set_window_icon(GtkWindow* window, const WindowIcon& icon);

}  // namespace tidewell_desktop::shell::gtk
