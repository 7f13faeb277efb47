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

class Window {
 public:
  virtual ~Window() = default;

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
  // other load drops it. A window that never reloads a page by itself evaluates it once.
  virtual Result<void> eval_and_keep(std::string script) = 0;
  virtual Result<void> load_url(std::string url) = 0;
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
};

}  // namespace tidewell_desktop::shell
