// What a backend keeps of the main window between launches, and the rules for it: the size it
// had when neither maximised nor full screen, and whether it was maximised. Pure: where the text
// is kept, and what the screen is, are the backend's (the GTK backend's window_memory.cpp).
//
// The text, a key file as GLib reads it:
//   [main]
//   width=1200
//   height=800
//   maximized=false
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "shell/window.hpp"

namespace tidewell_desktop::shell {

struct KeptWindowState {
  WindowSize size;  // the normal size: the one the window returns to when unmaximised
  bool maximized = false;
  friend bool operator==(const KeptWindowState&, const KeptWindowState&) = default;
};

// More than any file this program writes; a larger one is not read at all.
inline constexpr std::size_t kMaxWindowStateBytes = 4096;
// X11 sizes are signed 16-bit: anything larger was never a window's.
inline constexpr int kLargestWindowSide = 32767;

// The kept state in `text`, or why it cannot be used. Width and height in the group [main] are
// required (decimal, 1 to kLargestWindowSide), maximized is "true" or "false" (false when left
// out); other groups and other keys are left alone, for later versions. Anything else (a line
// that is not a group, a key or a # comment, a key twice, a NUL byte, more than
// kMaxWindowStateBytes) makes the whole text unusable.
[[nodiscard]] Result<KeptWindowState> parse_window_state(std::string_view text);

[[nodiscard]] std::string format_window_state(const KeptWindowState& state);

// Of the monitors' work areas, the one with the most room; none without monitors.
[[nodiscard]] std::optional<WindowSize> largest_work_area(std::span<const WindowSize> work_areas);

// A kept state fitted to the screen there is now: each side at least the window's minimum and,
// where there is a work area, at most its side; the minimum wins on a screen smaller than it.
[[nodiscard]] KeptWindowState fit_window_state(KeptWindowState kept, WindowSize minimum,
                                               std::optional<WindowSize> work_area);

// A window that left full screen, having been maximised before it, and is maximised again this
// soon was never normal for the person: the sizes it reported in between were the window system's
// steps on the way back.
inline constexpr std::chrono::milliseconds kWindowStateRoundTrip{2000};

// Folds a window's changes into what is kept. Full screen and minimised say nothing about the
// normal window, so they keep what was; maximised keeps the normal size it came from; a tiled
// window (snapped to an edge) is not maximised, and its size is the tiling's. Window systems
// report a new state and the new size one after the other: for a moment a window leaving
// maximised or full screen looks normal at the size it had there, and that size is not taken
// for the normal one. Leaving full screen for maximised, it may look normal at still other sizes
// (openbox drops maximised on the way, and GTK puts its frame back meanwhile): normal sizes seen
// then are given up when it is maximised again within kWindowStateRoundTrip.
class KeptStateTracker {
 public:
  using Clock = std::chrono::steady_clock;

  explicit KeptStateTracker(KeptWindowState start = {}) : kept_(start) {}

  void fold(const WindowGeometry& now, bool tiled, Clock::time_point at);
  [[nodiscard]] const KeptWindowState& kept() const { return kept_; }

 private:
  KeptWindowState kept_;
  // The size last seen maximised, full screen or tiled, until a normal size has been taken since.
  std::optional<WindowSize> left_size_;
  // Whether the last state folded was full screen.
  bool away_full_screen_ = false;
  // When the window last left full screen on its way back to maximised, and the normal size
  // kept before then.
  std::optional<Clock::time_point> left_at_;
  WindowSize size_before_leaving_;
};

}  // namespace tidewell_desktop::shell
