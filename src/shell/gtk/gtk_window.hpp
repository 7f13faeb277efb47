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
  Result<void> eval(std::string script) override;
  Result<void> eval_and_keep(std::string script) override;
  Result<void> load_url(std::string url) override;
  [[nodiscard]] Result<std::string> url() override;
  Result<void> open_devtools() override;
  void set_close_handler(std::function<CloseAction()> handler) override;
  Result<void> show_minimized() override;
  void minimize_and_confirm(std::function<void(bool minimized)> done) override;
  Result<void> reload() override;
  void set_title_bar_menu(std::vector<MenuEntry> entries, std::function<void(const std::string&)> on_entry) override;
  void set_quit_handler(std::function<void()> handler) override;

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
  void reload_now();
  // Moves the page loading on and applies what the step asks for.
  void advance(PageLoadEvent event);
  void evaluate_now(const std::string& script);
  // Evaluates now, or once the first page has loaded.
  void hand_over(std::string script);

  const std::string label_;
  std::shared_ptr<UiDispatcher> ui_;
  // Only touched on the UI thread.
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::function<CloseAction()> close_handler_;
  DesktopNotifications* notifications_ = nullptr;
  std::function<void()> quit_handler_;
  TitleBar title_bar_;
  // Where the page loading stands (see page_load.hpp); the first page is asked for as the
  // window is made.
  PageLoad load_ = PageLoad::FirstPageRequested;
  // Scripts waiting for the first page, and the eval_and_keep script of the page shown.
  std::vector<std::string> pending_scripts_;
  std::string kept_script_;
};

}  // namespace tidewell_desktop::shell::gtk
