/*
 * Builds and runs one desktop window that shows web content: a GTK toplevel holding a WebKit view.
 * A window is built on the UI thread with its policies, title bar and signal handlers in place
 * before the first load is requested. Later calls go through the UI dispatcher, and those that
 * need the widget get an error once it is gone. Page-load events feed a small state machine that
 * decides whether scripts run now, wait for the page or are kept for a later one. Size and state
 * changes take a second path, to the saved window place and to the owner's handler.
 */
#include "shell/gtk/gtk_window.hpp"

#include "core/callback_guard.hpp"
#include "gtk_common/glib_handle.hpp"
#include "shell/gtk/builtin_content.hpp"
#include "shell/gtk/context_menu.hpp"
#include "shell/gtk/desktop_identity.hpp"
#include "shell/gtk/find_bar.hpp"
#include "shell/gtk/link_opener.hpp"
#include "shell/gtk/local_port_rules.hpp"
#include "shell/gtk/navigation_policy.hpp"
#include "shell/gtk/own_loads.hpp"
#include "shell/gtk/rendering_policy.hpp"
#include "shell/gtk/stalled_load_watch.hpp"
#include "shell/gtk/title_bar.hpp"
#include "shell/gtk/user_activation.hpp"
#include "shell/gtk/web_process_recovery.hpp"
#include "shell/gtk/web_session.hpp"
#include "shell/gtk/window_geometry.hpp"
#include "shell/gtk/window_icon.hpp"
#include "shell/gtk/window_keys.hpp"
#include "shell/gtk/window_minimize.hpp"
#include "shell/gtk/window_presenting.hpp"

namespace tidewell_desktop::shell::gtk {
namespace {

// Asks whether the calling thread owns the default main context at this moment, not which thread
// it is. The thread that started the program also gets false while it does not hold the context.
bool on_ui_context() { return g_main_context_is_owner(g_main_context_default()) != FALSE; }

Error window_gone() { return make_error("the window has been destroyed"); }

// Requests that would open a second window: allowed addresses go to the system, the
// webview itself never opens one.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer links) {
  // The first lambda is the answer when the second one fails: the request is refused and reported
  // as handled, so WebKit does not go on to decide it by itself.
  return guarded_or(
      [&]() -> gboolean {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      },
      "A new-window request",
      [&]() -> gboolean {
        // FALSE leaves ordinary navigations and responses to the other policy handlers and
        // WebKit's default.
        if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
        auto* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        // The pointer carries a plain 0 or 1 packed in by create, so nothing has to be freed or
        // kept alive for it. With 0 the request is dropped without opening anything.
        if (GPOINTER_TO_INT(links) != 0) open_new_window_request(view, action);
        webkit_policy_decision_ignore(decision);
        return TRUE;
      });
}

// window.open arrives here without a policy decision.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer links) {
  return guarded(nullptr, "A window.open request", [&]() -> GtkWidget* {
    if (GPOINTER_TO_INT(links) != 0) open_new_window_request(view, action);
    // Null tells WebKit that no view was made, so the page's window.open gets no window, also when
    // the address was passed to the system.
    return nullptr;
  });
}

}  // namespace

Result<std::shared_ptr<GtkShellWindow>> GtkShellWindow::create(const WindowSpec& window_spec,
                                                               const WindowEnvironment& env) {
  // Both checks come before any widget exists, so an error return leaves nothing to tear down.
  if (!on_ui_context()) return make_error("windows are created on the UI thread");
  if (window_spec.label.empty()) return make_error("a window needs a label");
  auto self = std::shared_ptr<GtkShellWindow>(new GtkShellWindow(window_spec.label, env.ui));

  // GTK owns the toplevel. The object built here keeps only a plain pointer to it, which has to be
  // nulled when the widget is destroyed.
  GtkWidget* widget = gtk_application_window_new(env.application);
  auto* window = GTK_WINDOW(widget);
  gtk_window_set_decorated(window, window_spec.decorations ? TRUE : FALSE);
  gtk_window_set_role(window, window_spec.label.c_str());
  use_application_id_as_app_id(window, G_APPLICATION(env.application));
  gtk_window_set_default_size(window, static_cast<int>(window_spec.width), static_cast<int>(window_spec.height));
  gtk_window_set_resizable(window, window_spec.resizable ? TRUE : FALSE);
  gtk_window_set_deletable(window, window_spec.closable ? TRUE : FALSE);
  // This hint lasts for the window's whole life, while the next one matters only when the window
  // is mapped. A spec without focus therefore also asks the window manager not to give it keyboard
  // focus later.
  gtk_window_set_accept_focus(window, window_spec.focus ? TRUE : FALSE);
  gtk_window_set_focus_on_map(window, window_spec.focus ? TRUE : FALSE);
  set_window_icon(window, WindowIcon{env.icon_name, env.icon_theme_path, env.icon_pngs, env.icon});

  const auto content = glib::Object<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  env.commands->attach(content.get(), window_spec.label, env.links);
  // The context and the content manager can only be set while the view is being constructed. The
  // view takes its own reference to the manager, so the local handle may go when create returns.
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", env.context, "user-content-manager", content.get(), nullptr));
  apply_rendering_policy(webkit_web_view_get_settings(view), machine_gpu_access());
  const gpointer links = GINT_TO_POINTER(env.links == LinkHandling::OpenNewWindowLinksExternally ? 1 : 0);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), links);
  g_signal_connect(view, "create", G_CALLBACK(on_create), links);
  keep_main_frame_on_own_origins(view);
  leave_pages_for_own_loads(view);
  keep_requests_on_local_ports(view);
  use_remembered_passwords(view);
  watch_user_activation(view);
  // The first address has to be admitted before its load is requested further down. load_url keeps
  // the same order for later pages.
  admit_main_frame_origin(view, resolve_window_url(window_spec.url));
  if (env.notifications != nullptr) {
    env.notifications->attach(view, window_spec.label);
    env.notifications->admit(window_spec.label, resolve_window_url(window_spec.url));
    self->notifications_ = env.notifications;
  }
  if (env.downloads != nullptr) env.downloads->attach(view, window_spec.label);
  // The callback stays with the view, so it holds the window weakly: a strong pointer would keep
  // the object alive, and a raw one could dangle.
  reload_after_web_process_crashes(view, resolve_window_url(window_spec.url),
                                   [weak = std::weak_ptr<GtkShellWindow>(self)] {
                                     if (auto shown = weak.lock()) shown->advance(PageLoadEvent::ProcessDied);
                                   });
  // The minimum is the content's, so it goes on the webview rather than the frame, whose
  // size also counts the title bar and client-side borders.
  if (window_spec.min_width > 0 || window_spec.min_height > 0) {
    // One limit is enough to get here, and the other goes in as it is: a minimum width of 800 with
    // no minimum height requests 800 by 0.
    gtk_widget_set_size_request(GTK_WIDGET(view), static_cast<int>(window_spec.min_width),
                                static_cast<int>(window_spec.min_height));
  }
  // The web view registers itself as a drop target, so turning drops off means removing that
  // registration.
  if (!window_spec.drag_drop) gtk_drag_dest_unset(GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  // The title bar before the title: installing one clears it.
  GtkWidget* strip = nullptr;
  // An overlay strip needs decorations as well. With decorations off and title_bar_overlay on, the
  // other branch runs and installs no bar at all.
  if (window_spec.decorations && window_spec.title_bar_overlay) {
    self->title_bar_ = install_overlay_title_bar(window, view, window_spec);
    strip = self->title_bar_.bar;
  } else {
    if (window_spec.decorations && window_spec.hidden_title) self->title_bar_ = install_header_bar(window, window_spec);
    // An overlay of its own all the same: the find bar lies over the page.
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
    gtk_container_add(GTK_CONTAINER(window), overlay);
    // Showing the toplevel does not show its children, so the overlay is shown by itself, as the
    // view was above.
    gtk_widget_show(overlay);
  }
  offer_find_in_page(view, strip);
  // After the title bar, whose strip takes a secondary click before the page's menu does.
  use_application_context_menu(view);
  gtk_window_set_title(window, window_spec.title.c_str());
  // Keys go to the page first; the title bar's buttons are one F6 (or Tab past the page) away.
  gtk_widget_grab_focus(GTK_WIDGET(view));

  // Both pointers are stored before the handlers below are connected, because those handlers read
  // them. The handlers get the bare object pointer, so they must be disconnected before the object
  // is freed; destroy does this by matching that pointer.
  self->window_ = window;
  self->view_ = view;
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), self.get());
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), self.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), self.get());
  g_signal_connect(widget, "key-press-event", G_CALLBACK(on_key_press), self.get());

  g_signal_connect(widget, "size-allocate", G_CALLBACK(on_size_allocate), self.get());
  g_signal_connect(widget, "window-state-event", G_CALLBACK(on_window_state), self.get());
  g_signal_connect(widget, "hide", G_CALLBACK(on_hide), self.get());
  // Only the main window comes back as it was left, and before it is first shown.
  if (window_spec.label == kMainWindowLabel && !env.application_id.empty()) {
    self->memory_ = std::make_unique<WindowMemory>(window_state_folder(env.application_id));
    self->memory_->restore(window, {static_cast<int>(window_spec.min_width), static_cast<int>(window_spec.min_height)});
  }
  // Taken after the restore, so later changes are measured from the restored place and not from
  // the default size.
  self->last_geometry_ = geometry_of(window, window_state_of(window));

  // The first page is asked for here; the window starts in FirstPageRequested.
  watch_stalled_loads(view, [weak = std::weak_ptr<GtkShellWindow>(self)](const std::string& uri) {
    const auto shown = weak.lock();
    // The handler is looked up when a load stalls, not when the watch is set up, so one installed
    // after create is still called.
    if (shown && shown->page_stalled_handler_) shown->page_stalled_handler_(uri);
  });
  const std::string first_url = resolve_window_url(window_spec.url);
  // The watch is told which page to expect before the load is requested, as in load_url. No page
  // is being left yet, so the leaving step used there is not needed.
  expect_page(view, first_url);
  load_when_network_rules_ready(view, first_url);
  // A hidden window has its first page requested all the same; only showing the widget depends on
  // this flag.
  if (window_spec.visible) gtk_widget_show(widget);
  return self;
}

GtkShellWindow::~GtkShellWindow() {
  // The application destroys its windows on the UI thread before dropping them; a handle
  // that outlives that only holds null pointers here.
  if (window_ != nullptr && on_ui_context()) destroy();
}

// The order matters. The window's place is saved while window_ is still valid, then the handlers
// are disconnected so that on_destroy does not run as well, and the pointers are nulled before GTK
// tears the widget down. The close handler is not asked, since destroying a widget sends no
// delete-event. A second call does nothing.
void GtkShellWindow::destroy() {
  if (window_ == nullptr) return;
  forget_memory();
  g_signal_handlers_disconnect_by_data(window_, this);
  if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
  GtkWidget* widget = GTK_WIDGET(window_);
  window_ = nullptr;
  view_ = nullptr;
  gtk_widget_destroy(widget);
}

gboolean GtkShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  // TRUE stops the close and FALSE lets GTK destroy the window, which then leads to on_destroy. If
  // the handler throws, the window stays open; if none is set, it closes.
  return guarded(TRUE, "The close handler", [&]() -> gboolean {
    auto* self = static_cast<GtkShellWindow*>(data);
    if (!self->close_handler_) return FALSE;
    return self->close_handler_() == CloseAction::Prevent ? TRUE : FALSE;
  });
}

// Reached when GTK ends the window itself, for example after an accepted close. The object may
// live on in its owners' hands, and the null pointers make their later calls return an error. The
// memory goes first because it still reads window_.
void GtkShellWindow::on_destroy(GtkWidget*, gpointer data) {
  guarded("The window's end", [&] {
    auto* self = static_cast<GtkShellWindow*>(data);
    self->forget_memory();
    self->window_ = nullptr;
    self->view_ = nullptr;
    self->title_bar_ = {};
  });
}

// Connected before the window's own handler, so the keys are the window's before the page's.
gboolean GtkShellWindow::on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  // TRUE keeps the key from the page and FALSE passes it on. A quit key with no handler set, or a
  // close key in a window that cannot be closed, therefore still reaches the page.
  return guarded(TRUE, "A window key", [&]() -> gboolean {
    auto* self = static_cast<GtkShellWindow*>(data);
    const auto key = window_key_of(*event);
    if (!key || self->window_ == nullptr) return FALSE;
    switch (*key) {
      case WindowKey::Quit:
        if (!self->quit_handler_) return FALSE;
        self->quit_handler_();
        break;
      case WindowKey::Close:
        if (gtk_window_get_deletable(self->window_) == FALSE) return FALSE;
        // This acts like the title bar's close button: it goes through delete-event, so the close
        // handler can still refuse.
        gtk_window_close(self->window_);
        break;
      case WindowKey::Reload:
        self->reload_now();
        break;
      case WindowKey::FullScreen:
        toggle_full_screen(self->window_);
        break;
      case WindowKey::SwitchFocus:
        switch_focus(self->window_, self->view_, self->title_bar_.bar);
        break;
    }
    return TRUE;
  });
}

void GtkShellWindow::on_size_allocate(GtkWidget* /*widget*/, GdkRectangle* /*allocation*/, gpointer data) {
  guarded("The window's new size", [&] {
    auto* self = static_cast<GtkShellWindow*>(data);
    if (self->window_ != nullptr) self->geometry_may_have_changed(window_state_of(self->window_));
  });
}

gboolean GtkShellWindow::on_window_state(GtkWidget* /*widget*/, GdkEventWindowState* event, gpointer data) {
  return guarded(FALSE, "The window's new state", [&]() -> gboolean {
    auto* self = static_cast<GtkShellWindow*>(data);
    // The state comes from the event, which carries the new value; the size signal carries none,
    // so on_size_allocate has to ask the window. Returning FALSE lets other handlers see the event
    // too.
    if (self->window_ != nullptr) self->geometry_may_have_changed(event->new_window_state);
    return FALSE;
  });
}

void GtkShellWindow::on_hide(GtkWidget* /*widget*/, gpointer data) {
  guarded("Hiding the window", [&] {
    auto* self = static_cast<GtkShellWindow*>(data);
    if (!self->memory_) return;
    // The window manager's last resize may not have been laid out yet.
    if (self->window_ != nullptr) self->geometry_may_have_changed(window_state_of(self->window_));
    self->memory_->save_now();
  });
}

// Callers must make sure window_ is not null. The memory hears of a change in geometry or tiling,
// the handler only of geometry: a window that becomes tiled at an unchanged 800 by 600 is noted
// but not reported.
void GtkShellWindow::geometry_may_have_changed(GdkWindowState state) {
  const WindowGeometry now = geometry_of(window_, state);
  const bool tiled = is_tiled(state);
  const bool changed = now != last_geometry_;
  if (memory_ && (changed || tiled != last_tiled_)) memory_->note(now, tiled);
  // Stored before the handler runs, so a nested call from inside it compares against the new
  // values and does not report the same change again.
  last_geometry_ = now;
  last_tiled_ = tiled;
  if (!changed || !geometry_handler_) return;
  try {
    geometry_handler_(now);
  } catch (...) {
    // Nothing may escape into GTK.
  }
}

// Takes one last reading, saves it and drops the memory, so a later call finds nothing to do. The
// reading can still call the geometry handler, even while the window is being destroyed.
void GtkShellWindow::forget_memory() {
  if (!memory_) return;
  if (window_ != nullptr) geometry_may_have_changed(window_state_of(window_));
  memory_->save_now();
  memory_.reset();
}

// Shared by the reload key and reload(), and expects to be on the UI thread already. The state
// moves before WebKit is asked, so the load events that follow meet the new state. Unlike
// load_url, it does not clear the scripts itself.
void GtkShellWindow::reload_now() {
  if (view_ == nullptr) return;
  // As after a crash: the same page from scratch, then what was kept for it.
  advance(PageLoadEvent::ReloadRequested);
  leaving_for_own_load(view_);
  webkit_web_view_reload(view_);
}

void GtkShellWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  guarded("The window's page load", [&] {
    auto* self = static_cast<GtkShellWindow*>(data);
    // Only the start and the end of a load move the state; redirects and commits are ignored.
    if (event == WEBKIT_LOAD_STARTED) self->advance(PageLoadEvent::Started);
    if (event == WEBKIT_LOAD_FINISHED) self->advance(PageLoadEvent::Finished);
  });
}

// The new state is stored before its effect is carried out, so scripts handed over from here on
// are judged by it. The effect is also returned, because eval_and_keep has to know which one was
// chosen.
PageLoadEffect GtkShellWindow::advance(PageLoadEvent event) {
  const auto step = next_page_load(load_, event);
  load_ = step.next;
  switch (step.effect) {
    case PageLoadEffect::None:
    // Nothing to do here: the script already sits in kept_script_, and the returned value tells
    // eval_and_keep not to run it now.
    case PageLoadEffect::KeepForRequestedPage:
      break;
    case PageLoadEffect::ForgetKeptScript:
      kept_script_.clear();
      break;
    case PageLoadEffect::RunWaitingScripts: {
      // The queue is emptied before the first script runs, so none can run twice. Scripts run in
      // the order they came: A queued before B runs first.
      auto scripts = std::move(pending_scripts_);
      pending_scripts_.clear();
      for (const auto& script : scripts) evaluate_now(script);
      break;
    }
    case PageLoadEffect::EvaluateKeptScript:
      if (!kept_script_.empty()) evaluate_now(kept_script_);
      break;
  }
  return step.effect;
}

// Evaluation is asynchronous, so returning from here means that WebKit has been given the script,
// not that it has run. Errors inside the script are not reported.
void GtkShellWindow::evaluate_now(const std::string& script) {
  if (view_ == nullptr) return;
  // The result is never read; passing no callback lets WebKit drop it.
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// The window is checked inside the dispatched call and not before it, since it could be destroyed
// while the call waits its turn. The lambda holds a bare this, so the caller must keep the object
// alive until the call has run.
template <class T>
Result<T> GtkShellWindow::with_window(std::function<Result<T>()> fn) {
  return ui_->call<T>([this, fn = std::move(fn)]() -> Result<T> {
    if (window_ == nullptr) return window_gone();
    return fn();
  });
}

Result<void> GtkShellWindow::show() {
  return with_window<void>([this]() -> Result<void> {
    show_for_request(window_);
    return {};
  });
}

Result<void> GtkShellWindow::hide() {
  return with_window<void>([this]() -> Result<void> {
    hide_keeping_place(window_);
    return {};
  });
}

Result<void> GtkShellWindow::set_focus() {
  return with_window<void>([this]() -> Result<void> {
    focus_for_request(window_);
    return {};
  });
}

// Iconifying is a request to the window manager, so success means it was sent, not that the window
// is already minimized.
Result<void> GtkShellWindow::minimize() {
  return with_window<void>([this]() -> Result<void> {
    gtk_window_iconify(window_);
    return {};
  });
}

Result<void> GtkShellWindow::unminimize() {
  return with_window<void>([this]() -> Result<void> {
    gtk_window_deiconify(window_);
    return {};
  });
}

// A window counts as visible when it is shown, has a surface and is not iconified. Being covered
// by other windows makes no difference.
Result<bool> GtkShellWindow::is_visible() {
  return with_window<bool>([this]() -> Result<bool> {
    if (gtk_widget_get_visible(GTK_WIDGET(window_)) == FALSE) return false;
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
    if (surface == nullptr) return false;
    return (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED) == 0;
  });
}

Result<bool> GtkShellWindow::is_active() {
  return with_window<bool>([this]() -> Result<bool> { return window_is_active(window_); });
}

void GtkShellWindow::hand_over(std::string script) {
  if (scripts_wait(load_)) {
    pending_scripts_.push_back(std::move(script));
  } else {
    evaluate_now(script);
  }
}

// Success means the script was accepted: it may still be waiting for the page, and a waiting
// script is dropped if load_url replaces that page first.
Result<void> GtkShellWindow::eval(std::string script) {
  return with_window<void>([this, script = std::move(script)]() mutable -> Result<void> {
    hand_over(std::move(script));
    return {};
  });
}

Result<void> GtkShellWindow::eval_and_keep(std::string script) {
  return with_window<void>([this, script = std::move(script)]() mutable -> Result<void> {
    // Stored before the state machine is asked, since its effects act on the kept script. There is
    // one slot, so a second call replaces the first script.
    kept_script_ = script;
    // With this effect the script waits in its slot for the requested page. Handing it over as
    // well would also queue or run it now.
    if (advance(PageLoadEvent::ScriptKept) == PageLoadEffect::KeepForRequestedPage) return {};
    hand_over(std::move(script));
    return {};
  });
}

// The address is used as given, without the resolve_window_url step that create applies. Success
// means the load was requested; a page that fails to load is not reported here.
Result<void> GtkShellWindow::load_url(std::string url) {
  return with_window<void>([this, url = std::move(url)]() -> Result<void> {
    // Scripts still waiting were meant for the page this load replaces.
    pending_scripts_.clear();
    kept_script_.clear();
    // The state moves before the load is requested, so a script handed over from now on is judged
    // against the new page and not the one being left.
    advance(PageLoadEvent::NewPageRequested);
    admit_main_frame_origin(view_, url);
    if (notifications_ != nullptr) notifications_->admit(label_, url);
    expect_page(view_, url);
    leaving_for_own_load(view_);
    load_when_network_rules_ready(view_, url);
    return {};
  });
}

Result<std::string> GtkShellWindow::url() {
  return with_window<std::string>([this]() -> Result<std::string> {
    // The active URI: a requested load counts from the request on, a held-back one too.
    if (auto held = held_back_load(view_)) return std::move(*held);
    // WebKit returns null while the view has no address, which becomes an empty string here.
    const char* uri = webkit_web_view_get_uri(view_);
    return std::string(uri != nullptr ? uri : "");
  });
}

Result<void> GtkShellWindow::open_devtools() {
  return with_window<void>([this]() -> Result<void> {
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    // The inspector is available only with developer extras on, so they are enabled first. They
    // stay on afterwards.
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    webkit_web_inspector_show(webkit_web_view_get_inspector(view_));
    return {};
  });
}

Result<void> GtkShellWindow::show_minimized() {
  return with_window<void>([this]() -> Result<void> {
    show_window_minimized(window_);
    return {};
  });
}

void GtkShellWindow::minimize_and_confirm(std::function<void(bool minimized)> done) {
  (void)with_window<void>([this, done = std::move(done)]() mutable -> Result<void> {
    minimize_and_watch(window_, std::move(done));
    return {};
  });
}

Result<void> GtkShellWindow::reload() {
  return with_window<void>([this]() -> Result<void> {
    reload_now();
    return {};
  });
}

void GtkShellWindow::set_title_bar_menu(std::vector<MenuEntry> entries,
                                        std::function<void(const std::string&)> on_entry) {
  (void)with_window<void>(
      [this, entries = std::move(entries), on_entry = std::move(on_entry)]() mutable -> Result<void> {
        // The namespace is spelled out because the member function of the same name would
        // otherwise hide the free one.
        gtk::set_title_bar_menu(title_bar_, entries, std::move(on_entry));
        return {};
      });
}

// Goes straight to the dispatcher without the window check, so a handler can be set or cleared
// after the window is gone. It is replaced where on_key_press reads it, so no lock is used. An
// empty handler lets the quit key through to the page.
void GtkShellWindow::set_quit_handler(std::function<void()> handler) {
  (void)ui_->call<void>([this, handler = std::move(handler)]() mutable -> Result<void> {
    quit_handler_ = std::move(handler);
    return {};
  });
}

// Reads the window afresh instead of returning last_geometry_, which is only as new as the last
// signal.
Result<WindowGeometry> GtkShellWindow::geometry() {
  return with_window<WindowGeometry>(
      [this]() -> Result<WindowGeometry> { return geometry_of(window_, window_state_of(window_)); });
}

// Setting a handler does not call it. A caller that needs the starting geometry reads it with
// geometry().
void GtkShellWindow::set_geometry_handler(std::function<void(const WindowGeometry&)> handler) {
  (void)ui_->call<void>([this, handler = std::move(handler)]() mutable -> Result<void> {
    geometry_handler_ = std::move(handler);
    return {};
  });
}

void GtkShellWindow::set_page_stalled_handler(std::function<void(const std::string& url)> handler) {
  (void)ui_->call<void>([this, handler = std::move(handler)]() mutable -> Result<void> {
    page_stalled_handler_ = std::move(handler);
    return {};
  });
}

// The handler is called in the middle of the close request and its return value decides it, so the
// answer cannot be given later. An empty handler lets the window close.
void GtkShellWindow::set_close_handler(std::function<CloseAction()> handler) {
  (void)ui_->call<void>([this, handler = std::move(handler)]() mutable -> Result<void> {
    close_handler_ = std::move(handler);
    return {};
  });
}

}  // namespace tidewell_desktop::shell::gtk
