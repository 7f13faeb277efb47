// Which window buttons the desktop wants in a title bar, and on which side: GTK's
// `gtk-decoration-layout` setting ("menu:minimize,maximize,close"), read as GTK's own header bar
// reads it. Pure; no GTK.
#pragma once

#include <string_view>
#include <vector>

namespace tidewell_desktop::shell::gtk {

enum class WindowButton { Minimize, Maximize, Close };

// The buttons before the colon go at the start of the bar (the left in left-to-right text), those
// after it at the end, each side in the order given. Names the title strip does not draw (GTK's
// "icon" and "menu", GNOME's "appmenu", anything unknown) are left out; a button named twice is
// kept where it first appears.
struct DecorationLayout {
  std::vector<WindowButton> start;
  std::vector<WindowButton> end;
  bool operator==(const DecorationLayout&) const = default;
};

[[nodiscard]] DecorationLayout parse_decoration_layout(std::string_view layout);

enum class BarSide { Start, End };

// Where the title bar's own menu button goes: beside the close button, else beside the other
// window buttons (the end when both sides have some), else at the end.
[[nodiscard]] BarSide menu_button_side(const DecorationLayout& layout);

}  // namespace tidewell_desktop::shell::gtk
