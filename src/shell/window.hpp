// A window of the shell with its one webview. Requests may come from any thread; the
// backend carries them out on the UI thread. A handle outlives its window safely:
// requests on a destroyed window fail with an error. Every method is pure: a backend that
// leaves one out does not compile.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "shell/tray.hpp"

namespace tidewell_desktop::shell {

// The label of the manifest's one window; the agent tasks and the tray policy look it up by it.
inline constexpr const char* kMainWindowLabel = "main";

enum class CloseAction { Allow, Prevent };

// In logical pixels.
struct WindowSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

// A window's inner size (its content: no frame, shadow or border of the window system) and its
// state. Where it lies on the screen is the window system's to choose and is not told: Wayland
// tells no client.
struct WindowGeometry {
  WindowSize size;
  bool maximized = false;
  bool full_screen = false;
  // Only where the window system tells (not on Wayland); a minimised window keeps its size.
  bool minimized = false;
  friend bool operator==(const WindowGeometry&, const WindowGeometry&) = default;
};

class Window {
 public:
  Window() = default;
  virtual ~Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  Window(Window&&) = delete;
  Window& operator=(Window&&) = delete;

  [[nodiscard]] virtual std::string label() const = 0;

  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<void> minimize() = 0;
  virtual Result<void> unminimize() = 0;
  // A minimised window counts as not visible.
  [[nodiscard]] virtual Result<bool> is_visible() = 0;
  // Visible and the desktop's active window, the one with the keyboard focus; a window covered
  // by another application's is visible but not active.
  [[nodiscard]] virtual Result<bool> is_active() = 0;

  // Hands the script to the page; reports only whether it was handed over.
  virtual Result<void> eval(std::string script) = 0;
  // As eval; the script is also evaluated again when the same page is loaded anew after its web
  // content process died, which starts the page from scratch. A later call replaces it; any
  // other load drops it. A window that never reloads a page by itself evaluates it once. Made
  // right after load_url, before that page has begun to load, it is that page's: evaluated once
  // the page has loaded.
  virtual Result<void> eval_and_keep(std::string script) = 0;
  virtual Result<void> load_url(std::string url) = 0;
  // Runs on the UI thread with the page's address when a page load_url asked for neither
  // loaded nor failed although the window asked for it again a few times; the window has
  // stopped that load and still shows what it showed before.
  virtual void set_page_stalled_handler(std::function<void(const std::string& url)> handler) = 0;
  // The address the webview shows, or the one it was last asked to load while that load runs.
  [[nodiscard]] virtual Result<std::string> url() = 0;
  virtual Result<void> open_devtools() = 0;

  // Runs on the UI thread when the user asks to close the window.
  virtual void set_close_handler(std::function<CloseAction()> handler) = 0;

  // Shows the window minimised: in the task list, not in front. A window manager without a
  // minimised state shows it normally.
  virtual Result<void> show_minimized() = 0;
  // Asks for the window to be minimised; `done` runs on the UI thread with false when the
  // window is still shown and not minimised shortly after (the window manager ignored it).
  virtual void minimize_and_confirm(std::function<void(bool minimized)> done) = 0;
  // Loads the page shown again; what eval_and_keep kept for it is evaluated again.
  virtual Result<void> reload() = 0;
  // A menu button in the window's title bar with these entries; no entries remove it.
  // `on_entry` runs on the UI thread with the activated entry's id.
  virtual void set_title_bar_menu(std::vector<MenuEntry> entries, std::function<void(const std::string&)> on_entry) = 0;
  // Runs on the UI thread when the user asks to quit from the window (its quit shortcut).
  virtual void set_quit_handler(std::function<void()> handler) = 0;

  // The size and state now; a window never shown reports the size it will open at.
  [[nodiscard]] virtual Result<WindowGeometry> geometry() = 0;
  // Runs on the UI thread with the new size and state each time either changes (whoever
  // changed it: the user, the window manager, the program); a later call replaces it.
  virtual void set_geometry_handler(std::function<void(const WindowGeometry&)> handler) = 0;
};

}  // namespace tidewell_desktop::shell
