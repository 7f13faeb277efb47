// A shell window on GTK: a GtkApplicationWindow holding one WebKitWebView. The handle is
// weak inside: once the GTK window is gone, every request fails with an error. Requests from
// other threads run on the UI thread and wait for it there; on the UI thread they run at once.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/gtk/command_bridge.hpp"
#include "shell/gtk/downloads.hpp"
#include "shell/gtk/notifications.hpp"
#include "shell/gtk/page_load.hpp"
#include "shell/gtk/title_bar.hpp"
#include "shell/gtk/ui_dispatcher.hpp"
#include "shell/gtk/window_memory.hpp"
#include "shell/manifest.hpp"
#include "shell/window.hpp"

namespace tidewell_desktop::shell::gtk {

struct WindowEnvironment {
  GtkApplication* application = nullptr;
  WebKitWebContext* context = nullptr;
  std::shared_ptr<UiDispatcher> ui;
  std::shared_ptr<CommandRouter> commands;
  LinkHandling links = LinkHandling::OpenNewWindowLinksExternally;
  const Image* icon = nullptr;  // where neither the theme nor `icon_pngs` gives one
  std::string icon_name;
  std::string icon_theme_path;
  std::vector<std::string_view> icon_pngs;
  DesktopNotifications* notifications = nullptr;  // outlives the window
  Downloads* downloads = nullptr;                 // outlives the window
  // The main window's size and maximised state are kept under it; empty keeps nothing.
  std::string application_id;
};

class GtkShellWindow final : public Window {
 public:
  // UI thread. The window starts hidden unless its WindowSpec says visible.
  [[nodiscard]] static Result<std::shared_ptr<GtkShellWindow>> create(const WindowSpec& window_spec,
                                                                      const WindowEnvironment& env);

  GtkShellWindow(const GtkShellWindow&) = delete;
  GtkShellWindow& operator=(const GtkShellWindow&) = delete;
  ~GtkShellWindow() override;

  [[nodiscard]] std::string label() const override { return label_; }
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> set_focus() override;
  Result<void> minimize() override;
  Result<void> unminimize() override;
  [[nodiscard]] Result<bool> is_visible() override;
  [[nodiscard]] Result<bool> is_active() override;
  Result<void> eval(std::string script) override;
  Result<void> eval_and_keep(std::string script) override;
  Result<void> load_url(std::string url) override;
  [[nodiscard]] Result<std::string> url() override;
  Result<void> open_devtools() override;
  void set_close_handler(std::function<CloseAction()> handler) override;
  void set_page_stalled_handler(std::function<void(const std::string& url)> handler) override;
  Result<void> show_minimized() override;
  void minimize_and_confirm(std::function<void(bool minimized)> done) override;
  Result<void> reload() override;
  void set_title_bar_menu(std::vector<MenuEntry> entries, std::function<void(const std::string&)> on_entry) override;
  void set_quit_handler(std::function<void()> handler) override;
  [[nodiscard]] Result<WindowGeometry> geometry() override;
  void set_geometry_handler(std::function<void(const WindowGeometry&)> handler) override;

  // UI thread: destroys the GTK window; the handle stays valid and fails from now on.
  void destroy();

  // UI thread; null once destroyed.
  [[nodiscard]] GtkWindow* native_window() const { return window_; }
  [[nodiscard]] WebKitWebView* native_web_view() const { return view_; }

 private:
  GtkShellWindow(std::string label, std::shared_ptr<UiDispatcher> ui) : label_(std::move(label)), ui_(std::move(ui)) {}

  // Runs fn on the UI thread with the live window, or fails when it is gone.
  template <class T>
  Result<T> with_window(std::function<Result<T>()> fn);

  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer self);
  static void on_size_allocate(GtkWidget* widget, GdkRectangle* allocation, gpointer self);
  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
  static void on_hide(GtkWidget* widget, gpointer self);
  // Tells the memory and the geometry handler when the size or state has changed.
  void geometry_may_have_changed(GdkWindowState state);
  // Saves what the memory has not saved yet and lets it go, before the window goes.
  void forget_memory();
  void reload_now();
  // Moves the page loading on and applies what the step asks for, which it returns.
  PageLoadEffect advance(PageLoadEvent event);
  void evaluate_now(const std::string& script);
  // Evaluates now, or once the first page has loaded.
  void hand_over(std::string script);

  const std::string label_;
  std::shared_ptr<UiDispatcher> ui_;
  // Only touched on the UI thread.
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::function<CloseAction()> close_handler_;
  std::function<void(const std::string&)> page_stalled_handler_;
  DesktopNotifications* notifications_ = nullptr;
  std::function<void()> quit_handler_;
  std::function<void(const WindowGeometry&)> geometry_handler_;
  WindowGeometry last_geometry_;
  bool last_tiled_ = false;
  std::unique_ptr<WindowMemory> memory_;  // the main window's, where the application has an id
  TitleBar title_bar_;
  // Where the page loading stands (see page_load.hpp); the first page is asked for as the
  // window is made.
  PageLoad load_ = PageLoad::FirstPageRequested;
  // Scripts waiting for the first page, and the eval_and_keep script of the page shown.
  std::vector<std::string> pending_scripts_;
  std::string kept_script_;
};

}  // namespace tidewell_desktop::shell::gtk
