// The main window comes back as it was left: its normal size and whether it was maximised are
// kept in $XDG_STATE_HOME/<application id>/window.ini (shell/window_state_file.hpp has the
// text and its rules). Where the window lies stays the window system's to choose, as Wayland
// requires; full screen is not brought back.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "shell/window_state_file.hpp"

namespace tidewell_desktop::shell::gtk {

// How long the window must stay unchanged before a change is saved: a drag of its edge is
// saved once, when the person lets go.
inline constexpr std::chrono::milliseconds kWindowStateQuietPeriod{1000};
inline constexpr const char* kWindowStateFileName = "window.ini";

// The folder under the user's XDG state folder for `application_id`.
[[nodiscard]] std::filesystem::path window_state_folder(std::string_view application_id);

// The file's text: nothing when there is no file; an error, saying why, for anything but a
// regular file of at most kMaxWindowStateBytes. Links are not followed and nothing waits (a
// FIFO or a device is refused without being read).
[[nodiscard]] Result<std::optional<std::string>> read_window_state_file(const std::filesystem::path& file);

// Replaces the file in `folder` at once and whole: a new file of mode 0600 beside it, renamed
// over it (over a link too, never through it). The folder is made, mode 0700, when missing.
[[nodiscard]] Result<void> write_window_state_file(const std::filesystem::path& folder, const KeptWindowState& state);

// What one window keeps. UI thread.
class WindowMemory {
 public:
  // Kept in `folder`.
  explicit WindowMemory(std::filesystem::path folder);
  WindowMemory(const WindowMemory&) = delete;
  WindowMemory& operator=(const WindowMemory&) = delete;
  WindowMemory(WindowMemory&&) = delete;
  WindowMemory& operator=(WindowMemory&&) = delete;
  ~WindowMemory();

  // Before the window is first shown: the kept size and maximised state, fitted between
  // `minimum` and the largest work area of the display now. Without a file, or with one that
  // cannot be used (logged once), the window keeps the default size it was given.
  void restore(GtkWindow* window, WindowSize minimum);
  // The window changed: what it means for the kept state is saved kWindowStateQuietPeriod after
  // the last change.
  void note(const WindowGeometry& now, bool tiled);
  // Saves at once what is not saved yet (the window is hidden, the application quits).
  void save_now();

 private:
  static gboolean on_quiet(gpointer data);

  const std::filesystem::path folder_;
  KeptStateTracker tracker_;
  KeptWindowState saved_;  // as the file holds it (or the defaults, when it holds nothing usable)
  guint quiet_timer_ = 0;
  bool write_failure_logged_ = false;
};

}  // namespace tidewell_desktop::shell::gtk
