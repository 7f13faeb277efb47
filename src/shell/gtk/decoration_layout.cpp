/*
 * Turns a decoration layout string into the window buttons for each end of a title bar, then tells
 * which end suits the menu button. parse_decoration_layout splits the string and has read_side
 * fill the start before the end; menu_button_side works on that result. The functions keep no
 * state.
 */
#include "shell/gtk/decoration_layout.hpp"

#include <algorithm>
#include <optional>

namespace tidewell_desktop::shell::gtk {
namespace {

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  // A blank name becomes an empty view, which matches no button, so stray commas do no harm.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::optional<WindowButton> button_named(std::string_view name) {
  if (name == "minimize") return WindowButton::Minimize;
  if (name == "maximize") return WindowButton::Maximize;
  if (name == "close") return WindowButton::Close;
  return std::nullopt;
}

bool has(const std::vector<WindowButton>& side, WindowButton button) {
  return std::find(side.begin(), side.end(), button) != side.end();
}

// `side` is a member of `so_far`, so a button just added is seen by the next check: "close,close"
// gives one button.
void read_side(std::string_view names, std::vector<WindowButton>& side, const DecorationLayout& so_far) {
  while (true) {
    const auto comma = names.find(',');
    // Without a further comma `comma` is npos and substr takes all that is left, so the last name
    // is read before the loop ends.
    const auto button = button_named(trimmed(names.substr(0, comma)));
    if (button && !has(so_far.start, *button) && !has(so_far.end, *button)) side.push_back(*button);
    if (comma == std::string_view::npos) return;
    names.remove_prefix(comma + 1);
  }
}

}  // namespace

DecorationLayout parse_decoration_layout(std::string_view layout) {
  // As GTK splits it: at the first colon only, so a second colon spoils the name it is in.
  DecorationLayout result;
  const auto colon = layout.find(':');
  // The start is read first and so wins: "close:minimize,close" gives Close at the start and only
  // Minimize at the end.
  read_side(layout.substr(0, colon), result.start, result);
  if (colon != std::string_view::npos) read_side(layout.substr(colon + 1), result.end, result);
  return result;
}

BarSide menu_button_side(const DecorationLayout& layout) {
  if (has(layout.start, WindowButton::Close)) return BarSide::Start;
  if (has(layout.end, WindowButton::Close)) return BarSide::End;
  if (layout.end.empty() && !layout.start.empty()) return BarSide::Start;
  return BarSide::End;
}

}  // namespace tidewell_desktop::shell::gtk
