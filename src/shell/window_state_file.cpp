/*
 * Turns the remembered main window state into text and back, fits it to a screen, and updates it
 * as the window changes. Parsing is strict and stops at the first error, while fitting adjusts
 * sizes instead of refusing them. The tracker carries state from one fold to the next, so geometry
 * changes must be folded in the order they happened.
 */
#include "shell/window_state_file.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace tidewell_desktop::shell {
namespace {

constexpr std::string_view kGroup = "main";

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Decimal digits only: no sign, no spaces inside, no leading "+" that a reader might take.
std::optional<int> side_of(std::string_view value) {
  // Ten digits would already overflow before the range check.
  if (value.empty() || value.size() > 9) return std::nullopt;
  // At most nine digits get here, so the sum stays within 999999999 and fits a 32-bit int. Leading
  // zeros are accepted: "0800" gives 800.
  int side = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    side = side * 10 + (c - '0');
  }
  if (side < 1 || side > kLargestWindowSide) return std::nullopt;
  return side;
}

std::string at_line(int line, std::string_view what) {
  return "line " + std::to_string(line) + ": " + std::string(what);
}

}  // namespace

Result<KeptWindowState> parse_window_state(std::string_view text) {
  if (text.size() > kMaxWindowStateBytes) {
    return make_error("larger than " + std::to_string(kMaxWindowStateBytes) + " bytes");
  }
  if (text.find('\0') != std::string_view::npos) return make_error("holds a NUL byte");
  std::optional<int> width;
  std::optional<int> height;
  std::optional<bool> maximized;
  bool seen_group = false;
  bool in_main = false;
  int line_number = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++line_number;
    // Lets CRLF text through, since trimmed() strips only spaces and tabs.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trimmed(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Also refuses a lone "[", so the line has at least two characters when the brackets are cut
      // off below.
      if (line.back() != ']') return make_error(at_line(line_number, "a group name without its closing ]"));
      seen_group = true;
      in_main = line.substr(1, line.size() - 2) == kGroup;
      continue;
    }
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) {
      return make_error(at_line(line_number, "neither a group, a key nor a comment"));
    }
    if (!seen_group) return make_error(at_line(line_number, "a key before any group"));
    // Keys of other groups are skipped only after the "=" check, so a malformed line there still
    // fails the whole text.
    if (!in_main) continue;
    const auto key = trimmed(line.substr(0, equals));
    const auto value = trimmed(line.substr(equals + 1));
    if (key == "width" || key == "height") {
      // A reference to the optional itself: it stays set across groups, so a repeated key is
      // caught even when [main] appears twice.
      auto& side = key == "width" ? width : height;
      if (side) return make_error(at_line(line_number, std::string(key) + " a second time"));
      side = side_of(value);
      if (!side) {
        return make_error(at_line(
            line_number, std::string(key) + " is not a whole number from 1 to " + std::to_string(kLargestWindowSide)));
      }
    } else if (key == "maximized") {
      if (maximized) return make_error(at_line(line_number, "maximized a second time"));
      if (value != "true" && value != "false")
        return make_error(at_line(line_number, "maximized is not true or false"));
      maximized = value == "true";
    }
  }
  if (!width || !height) return make_error("no width and height in [main]");
  return KeptWindowState{{*width, *height}, maximized.value_or(false)};
}

std::string format_window_state(const KeptWindowState& state) {
  return "# The main window as it was last left; Tidewell Desktop rewrites this file.\n[main]\nwidth=" +
         std::to_string(state.size.width) + "\nheight=" + std::to_string(state.size.height) +
         "\nmaximized=" + (state.maximized ? "true" : "false") + "\n";
}

std::optional<WindowSize> largest_work_area(std::span<const WindowSize> work_areas) {
  std::optional<WindowSize> largest;
  const auto room = [](const WindowSize& area) {
    // Widened before multiplying, so the area of a large screen is not computed in int.
    return static_cast<std::int64_t>(std::max(area.width, 0)) * std::max(area.height, 0);
  };
  for (const auto& area : work_areas) {
    if (area.width <= 0 || area.height <= 0) continue;
    // Strictly greater, so the first of equally large areas wins.
    if (!largest || room(area) > room(*largest)) largest = area;
  }
  return largest;
}

KeptWindowState fit_window_state(KeptWindowState kept, WindowSize minimum, std::optional<WindowSize> work_area) {
  // The minimum is applied last so that it wins: side 1200 with high 1024 and low 1100 becomes
  // 1024, then 1100. std::clamp would not do, as it requires low not to exceed high.
  const auto fit = [](int side, int low, std::optional<int> high) {
    if (high) side = std::min(side, *high);
    return std::max(side, low);
  };
  kept.size.width =
      fit(kept.size.width, minimum.width, work_area ? std::optional<int>(work_area->width) : std::nullopt);
  kept.size.height =
      fit(kept.size.height, minimum.height, work_area ? std::optional<int>(work_area->height) : std::nullopt);
  return kept;
}

void KeptStateTracker::fold(const WindowGeometry& now, bool tiled, Clock::time_point at) {
  if (now.minimized) return;
  if (now.full_screen || now.maximized || tiled) {
    // Undoes sizes taken on the way back from full screen. Say 1200x800 is kept as maximised:
    // leaving full screen, the window looks normal at 1900x1040, which is stored; maximised again
    // 300 ms later, it gets 1200x800 back.
    if (left_at_ && now.maximized && !now.full_screen && at - *left_at_ <= kWindowStateRoundTrip) {
      kept_.size = size_before_leaving_;
    }
    // Ends the pending return either way, so a later maximise cannot bring back an outdated size.
    left_at_.reset();
    away_full_screen_ = now.full_screen;
    left_size_ = now.size;
    // Full screen leaves the flag alone, because the check on leaving it needs to know whether the
    // window was maximised before.
    if (!now.full_screen) kept_.maximized = now.maximized;
    return;
  }
  // Full screen keeps the maximised state it came from: a window leaving it is on its way back.
  if (std::exchange(away_full_screen_, false) && kept_.maximized) {
    left_at_ = at;
    size_before_leaving_ = kept_.size;
  }
  // Has to follow the check above, which reads the old flag. It also precedes the size checks, so
  // the window counts as unmaximised even while its size is not yet usable.
  kept_.maximized = false;
  if (now.size.width <= 0 || now.size.height <= 0) return;
  if (left_size_ && now.size == *left_size_) return;  // not resized yet
  // From here on a size equal to the old maximised one counts as the user's own, for instance
  // after dragging the window that large.
  left_size_.reset();
  kept_.size = now.size;
}

}  // namespace tidewell_desktop::shell
