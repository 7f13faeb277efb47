// The GTK application host: a GtkApplication owning the main loop, the manifest's windows,
// the tray icons and the command router.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include "core/callback_guard.hpp"
#include "core/log.hpp"
#include "gtk_common/glib_handle.hpp"
#include "shell/application.hpp"
#include "shell/command_core/app_args.hpp"
#include "shell/command_core/page_api.hpp"
#include "shell/gtk/activation.hpp"
#include "shell/gtk/builtin_content.hpp"
#include "shell/gtk/command_bridge.hpp"
#include "shell/gtk/command_groups/command_context.hpp"
#include "shell/gtk/desktop_identity.hpp"
#include "shell/gtk/downloads.hpp"
#include "shell/gtk/gtk_native.hpp"
#include "shell/gtk/gtk_window.hpp"
#include "shell/gtk/local_port_rules.hpp"
#include "shell/gtk/network_proxy.hpp"
#include "shell/gtk/notification_icon.hpp"
#include "shell/gtk/notifications.hpp"
#include "shell/gtk/preferred_languages.hpp"
#include "shell/gtk/quit_request.hpp"
#include "shell/gtk/tray/lasting_tray.hpp"
#include "shell/gtk/tray_handle.hpp"
#include "shell/gtk/ui_dispatcher.hpp"
#include "shell/gtk/web_sandbox.hpp"
#include "shell/gtk/web_session.hpp"
#include "shell/refusal_log.hpp"

namespace tidewell_desktop::shell {
namespace gtk {
namespace {

constexpr std::string_view kLogTarget = "tidewell_desktop::shell";
// What run returns when start fails, unless exit was called with another code before.
constexpr int kSetupFailedExitCode = 101;
// Later launches reach the running instance through this action (`--quit`).
constexpr const char* kQuitAction = "quit";

// Lives from build_shell until the Shell that holds it goes. run drives the main loop: the first
// activation calls start, later ones deliver Reopen, and exit posts quit_loop, after which run
// tears everything down. It must be owned by a shared_ptr, because exit, add_tray, start and
// deliver all derive pointers from this one.
class GtkShellApplication final : public Application, public std::enable_shared_from_this<GtkShellApplication> {
 public:
  // The initialisers depend on the members' declaration order: manifest_ must stand before
  // context_commands_, which takes a copy of it. The first lambda locks the weak pointer when
  // called, not here, since no shared_ptr owns the object yet during construction.
  GtkShellApplication(ShellConfig config, Manifest manifest, std::string launch_token)
      : config_(std::move(config)),
        manifest_(std::make_shared<const Manifest>(std::move(manifest))),
        launch_token_(std::move(launch_token)),
        ui_(UiDispatcher::create()),
        context_commands_(std::make_shared<command_groups::CommandContext>(
            [this]() -> std::shared_ptr<Application> { return weak_from_this().lock(); },
            [this] { return window_labels(); }, manifest_)) {}

  GtkShellApplication(const GtkShellApplication&) = delete;
  GtkShellApplication& operator=(const GtkShellApplication&) = delete;
  ~GtkShellApplication() override = default;

  // Takes the lock, so other threads may call it too. The result shares ownership, so a window
  // found here outlives its removal from the map by tear_down.
  std::shared_ptr<Window> get_window(std::string_view label) override {
    const std::lock_guard lock(windows_mutex_);
    const auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second;
  }

  void run_on_ui_thread(std::function<void()> fn) override { (void)ui_->post(std::move(fn)); }

  // True only for a thread that has acquired the default main context, as the one inside
  // g_application_run has. Before run starts the loop it is therefore false even on the thread
  // that will run it.
  [[nodiscard]] bool is_ui_thread() const override {
    return g_main_context_is_owner(g_main_context_default()) != FALSE;
  }

  void exit(int code) override {
    int none = kNoExitCode;
    // The first code wins: after exit(101), a later exit(0) leaves 101 in place, though it still
    // posts another quit_loop.
    exit_code_.compare_exchange_strong(none, code);
    // Held weakly, so a closure still waiting in the queue neither keeps the application alive nor
    // touches it once gone.
    auto weak = weak_from_this();
    (void)ui_->post([weak] {
      if (auto self = weak.lock()) self->quit_loop();
    });
  }

  Result<std::shared_ptr<Tray>> add_tray(TrayConfig config) override {
    if (!is_ui_thread()) return make_error("tray icons are created on the UI thread");
    // Both calls need config before it is moved into LastingTray::create, and the handlers must be
    // wrapped before the tray takes them.
    reserve_tray_names(*context_commands_, config);
    present_for_the_person(config);
    std::weak_ptr<GtkShellApplication> weak = weak_from_this();
    auto created =
        LastingTray::create(std::move(config), [weak]() -> std::shared_ptr<Application> { return weak.lock(); });
    if (!created) return created.error();
    std::shared_ptr<LastingTray> tray = std::move(created).value();
    // This reference keeps the tray until tear_down, even if the caller drops the handle it gets.
    trays_.push_back(tray);
    return make_tray_handle(
        tray, ui_,
        [context = std::weak_ptr<command_groups::CommandContext>(context_commands_)](const std::string& text) {
          if (auto c = context.lock()) reserve_tray_name(*c, text);
        });
  }

  [[nodiscard]] const Manifest& manifest() const override { return *manifest_; }

  Result<void> emit_event(const std::string& event, const nlohmann::json& payload,
                          const std::optional<std::string>& target) override {
    // A bad event name comes back as an error before anything is sent; listen_event checks in the
    // same way.
    if (auto name = shell::command_core::check_event_name(event); !name) return name.error();
    return context_commands_->events->emit(event, payload, target);
  }

  Result<std::uint64_t> listen_event(std::string event, EventListener listener) override {
    if (auto name = shell::command_core::check_event_name(event); !name) return name.error();
    return context_commands_->events->listen_native(std::move(event), std::move(listener));
  }

  void unlisten_event(std::uint64_t id) override { context_commands_->events->unlisten_native(id); }

  // Blocks until the loop ends. The result is the code first given to exit, or the status of
  // g_application_run when there was none or when another instance took the launch.
  int run(RunEventHandler handler) {
    handler_ = std::move(handler);
    const std::string& id = manifest_->identifier;
    // An empty identifier runs the application non-unique (tests run several side by side).
    gtk_app_ = glib::Object<GtkApplication>::adopt(
        new_activating_application(id.empty() ? nullptr : id.c_str(), G_APPLICATION_DEFAULT_FLAGS, launch_token_));
    g_signal_connect(gtk_app_.get(), "activate", G_CALLBACK(on_activate), this);
    add_quit_action();
    // The command line was read before the shell was built; GApplication would reject our switches.
    const int status = g_application_run(G_APPLICATION(gtk_app_.get()), 0, nullptr);
    // Only on_activate sets started_, and in a launch that hands over it runs in the other
    // instance. There is then nothing here to tear down, and no Exit event is delivered.
    const bool ran_here = started_;
    if (ran_here) {
      ui_->shut_down();
      // Delivered before tear_down, so the handler can still find the windows through get_window.
      deliver(RunEvent::Exit);
      tear_down();
    }
    // Must follow tear_down, which asks the application for its bus connection.
    gtk_app_.reset();
    if (!ran_here) return status;  // a second launch handed over to the running instance
    const int code = exit_code_.load();
    return code == kNoExitCode ? status : code;
  }

 private:
  // Also the mark for "no code asked for", so exit(-1) leaves the result to g_application_run.
  static constexpr int kNoExitCode = -1;

  // Needs gtk_app_ to exist and must come before g_application_run, so that the action is there
  // when another launch asks for it. The action map takes a reference of its own, and the local
  // handle may go.
  void add_quit_action() {
    auto action = glib::Object<GSimpleAction>::adopt(g_simple_action_new(kQuitAction, nullptr));
    g_signal_connect(action.get(), "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                       guarded("The quit action", [&] {
                         auto* self = static_cast<GtkShellApplication*>(data);
                         // A quit that arrives before the first activation is dropped, as nothing
                         // has been started. Otherwise the handler gets QuitRequested and decides;
                         // this does not end the loop by itself.
                         if (!self->started_) return;
                         self->log_bus_activation("to quit");
                         self->deliver(RunEvent::QuitRequested);
                       });
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(gtk_app_.get()), G_ACTION(action.get()));
  }

  static void on_activate(GtkApplication*, gpointer data) {
    guarded("Activating the application", [&] {
      auto* self = static_cast<GtkShellApplication*>(data);
      try {
        if (self->started_) {
          self->log_bus_activation("to show the window");
          const ActivationScope scope(ActivationSource::Launch);
          self->deliver(RunEvent::Reopen);
          return;
        }
        // Set before start, so that run still tears down what was built if start fails halfway,
        // and a further activation counts as Reopen rather than a second start.
        self->started_ = true;
        self->start();
      } catch (...) {
        // Caught here rather than left to the guard around it, because a failed setup has to end
        // the application with its own exit code.
        self->fail("failed to set up the application: " + current_exception_text());
      }
    });
  }

  // Every activation after the first comes over the session bus: a later launch, the desktop,
  // or any other process there, as often as it likes.
  void log_bus_activation(const char* what) {
    // Counts each request, logged or not. Quit and reopen share one counter, so many of one kind
    // also silence the other.
    switch (activation_log_.count(RefusalLog::Clock::now())) {
      case RefusalLog::Verdict::Log:
        return log::info(kLogTarget, std::string("Asked over the session bus ") + what);
      case RefusalLog::Verdict::LogQuietFromNow:
        return log::info(kLogTarget, "Asked over the session bus again; further requests go unlogged for a minute");
      case RefusalLog::Verdict::Quiet:
        return;
    }
  }

  // Builds in order of dependence: the web context first, then what is attached to it, then the
  // command router, and the windows last, since they borrow all of these. Ready is delivered only
  // if every window and the setup hook succeed; a failure calls fail and returns, leaving
  // tear_down to remove what exists.
  void start() {
    // Keeps the application alive while every window is hidden.
    g_application_hold(G_APPLICATION(gtk_app_.get()));
    remove_sandbox_leftovers(sandbox_runtime_dir(), getpid(), LeftoverScope::Stale);
    context_ = make_persistent_web_context(manifest_->identifier, manifest_->package_name);
    use_locale_languages(context_.get());
    enable_web_sandbox_where_supported(context_.get());
    keep_loopback_direct(context_.get());
    // With an empty identifier the package name stands in, so the cache folder still has a name.
    const std::string& data_name = manifest_->identifier.empty() ? manifest_->package_name : manifest_->identifier;
    refuse_other_local_ports(context_.get(), loopback_ports_of(config_.known_page_addresses),
                             web_session_folders(data_name).cache / "content-rules");
    register_builtin_content(context_.get(), manifest_);
    notifications_ =
        std::make_unique<DesktopNotifications>(G_APPLICATION(gtk_app_.get()), context_.get(), manifest_->grants,
                                               [this](const std::string& label) { present_for_notification(label); });
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(gtk_app_.get()));
    notification_tokens_ = watch_notification_activation_tokens(bus);
    notification_icon_ = fill_in_notification_icon(bus, manifest_->identifier);
    // Admits each known page address for each window in the manifest, so two windows and three
    // addresses make six calls. It is done before the windows are created below.
    for (const auto& window_spec : manifest_->windows) {
      for (const auto& address : config_.known_page_addresses) notifications_->admit(window_spec.label, address);
    }
    downloads_ = std::make_unique<Downloads>(G_APPLICATION(gtk_app_.get()), context_.get(), manifest_->grants);
    // The application owns the router, so a strong pointer in the router's callback would be a
    // cycle that keeps both alive.
    std::weak_ptr<GtkShellApplication> weak = weak_from_this();
    commands_ = std::make_shared<CommandRouter>(
        command_groups::standard_commands(context_commands_), config_.commands, manifest_->grants, ui_,
        [weak]() -> std::shared_ptr<Application> { return weak.lock(); },
        shell::command_core::page_api_groups_script());
    commands_->set_page_observer([context = std::weak_ptr<command_groups::CommandContext>(context_commands_)](
                                     const std::string& label, const std::string& page) {
      // Frees what one page of a window held; watch_page_loads frees the whole window's share when
      // a new document is committed.
      if (auto c = context.lock()) c->release_page({label, page});
    });
    WindowEnvironment env;
    // This and the context, icon, notifications and downloads are plain pointers into objects the
    // application owns. tear_down therefore destroys the windows before it resets any of those.
    env.application = gtk_app_.get();
    env.context = context_.get();
    env.ui = ui_;
    env.commands = commands_;
    env.links = config_.open_links_externally ? LinkHandling::OpenNewWindowLinksExternally : LinkHandling::InWebview;
    // Points into the shared manifest, which stays unchanged for the application's life; null when
    // the manifest has no icon pixels.
    env.icon = manifest_->default_window_icon.rgba.empty() ? nullptr : &manifest_->default_window_icon;
    env.icon_name = manifest_->window_icon_name;
    env.icon_theme_path = config_.icon_theme_path;
    env.icon_pngs = manifest_->window_icon_pngs;
    env.notifications = notifications_.get();
    env.downloads = downloads_.get();
    env.application_id = manifest_->identifier;
    for (const auto& window_spec : manifest_->windows) {
      auto window = GtkShellWindow::create(window_spec, env);
      // Windows made in earlier rounds stay in the map until tear_down. The loop is not left at
      // once: fail only posts the quit.
      if (!window) {
        fail("failed to set up the application: " + window.error().message);
        return;
      }
      // Must come before the move below, which empties the result that this reads.
      watch_page_loads(window_spec.label, window.value()->native_web_view());
      // Held only until the end of this round. The mutex is not recursive, so it must be free when
      // the setup hook or an event handler calls get_window.
      const std::lock_guard lock(windows_mutex_);
      windows_.emplace(window_spec.label, std::move(window).value());
    }
    // Runs after all windows are in the map and before Ready, so it can look them up by label and
    // add trays.
    if (config_.setup) {
      auto setup = config_.setup(shared_from_this());
      if (!setup) {
        fail("failed to set up the application: " + setup.error().message);
        return;
      }
    }
    deliver(RunEvent::Ready);
  }

  // The person clicked the notification: its window comes up shown, in front and focused, all
  // three or none the desktop refuses.
  void present_for_notification(const std::string& label) {
    // Lasts to the end of the function and so covers the three window calls below; it must stay a
    // named object, as a temporary would end at once.
    const ActivationScope scope(ActivationSource::Person);
    spend_notification_activation_token(gdk_display_get_default());
    // A notification can outlast its window; a click on it then shows nothing.
    if (auto window = get_window(label)) {
      (void)window->show();
      (void)window->set_focus();
      (void)window->unminimize();
    }
  }

  // Hosts call the icon's and menu's handlers for the person's click on them.
  static void present_for_the_person(TrayConfig& config) {
    // An empty handler stays empty, so a tray without one does not look as if it had one.
    if (config.on_icon_event) {
      // The capture moves the old handler out before the assignment stores the wrapper, so the
      // wrapper calls the host's handler and not itself.
      config.on_icon_event = [handler = std::move(config.on_icon_event)](Application& app, const TrayIconEvent& event) {
        const ActivationScope scope(ActivationSource::Person);
        handler(app, event);
      };
    }
    if (config.on_menu_event) {
      config.on_menu_event = [handler = std::move(config.on_menu_event)](Application& app,
                                                                         const std::string& entry_id) {
        const ActivationScope scope(ActivationSource::Person);
        handler(app, entry_id);
      };
    }
  }

  // Returns a copy made under the lock, in the map's sorted order rather than the manifest's.
  std::vector<std::string> window_labels() {
    const std::lock_guard lock(windows_mutex_);
    std::vector<std::string> labels;
    for (const auto& [label, window] : windows_) labels.push_back(label);
    return labels;
  }

  // A new document in a window's main frame replaces every document it showed: what they
  // held through the command groups goes.
  void watch_page_loads(const std::string& label, WebKitWebView* view) {
    // Data of the signal connection, freed by its destroy notify. It holds a copy of the label and
    // a weak context, so the view's signal depends on neither the window list nor the application.
    struct Watch {
      std::weak_ptr<command_groups::CommandContext> context;
      std::string label;
    };
    g_signal_connect_data(
        view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
          guarded("Releasing a page's resources", [&] {
            // Earlier load events do not count: until the commit the old document is still shown,
            // and the load may yet fail.
            if (event != WEBKIT_LOAD_COMMITTED) return;
            const auto* watch = static_cast<const Watch*>(data);
            if (auto c = watch->context.lock()) c->release_window(watch->label);
          });
        }),
        new Watch{context_commands_, label}, [](gpointer data, GClosure*) { delete static_cast<Watch*>(data); },
        GConnectFlags{});
  }

  // Returns to its caller, which must stop setting up by itself. The message also goes to stderr,
  // for a launch from a terminal.
  void fail(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    log::error(kLogTarget, message);
    exit(kSetupFailedExitCode);
  }

  // The handler hears of the exit but cannot stop it, since the loop is told to quit whatever it
  // does. Several calls to exit can deliver ExitRequested more than once.
  void quit_loop() {
    deliver(RunEvent::ExitRequested);
    if (gtk_app_) g_application_quit(G_APPLICATION(gtk_app_.get()));
  }

  // Reopen also goes to the pages as an event, even when the host set no handler. An exception
  // derived from std::exception is logged and goes no further, so a failing handler does not keep
  // quit_loop from ending the loop.
  void deliver(RunEvent event) {
    if (event == RunEvent::Reopen) {
      (void)context_commands_->events->emit(shell::command_core::app_event_name("reopen"), nullptr, std::nullopt);
    }
    if (!handler_) return;
    try {
      handler_(shared_from_this(), event);
    } catch (const std::exception& e) {
      log::error(kLogTarget, std::string("Run-event handler failed: ") + e.what());
    }
  }

  // Undoes start in an order that matters: command resources, windows, trays, bus hooks,
  // notifications and downloads, and the web context after everything that was given a pointer to
  // it.
  void tear_down() {
    // Page-made trays and menu bars go first, while their windows still stand.
    context_commands_->release_all();
    std::map<std::string, std::shared_ptr<GtkShellWindow>, std::less<>> windows;
    {
      const std::lock_guard lock(windows_mutex_);
      // Swapped out under the lock and destroyed outside it, so code that runs during destroy may
      // call get_window or window_labels without a deadlock. It then finds no windows.
      windows.swap(windows_);
    }
    for (auto& [label, window] : windows) window->destroy();
    trays_.clear();
    // There may be no connection, for instance without a session bus, and then there is nothing to
    // unsubscribe from.
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(gtk_app_.get()))) {
      if (notification_tokens_ != 0) g_dbus_connection_signal_unsubscribe(bus, notification_tokens_);
      if (notification_icon_ != 0) g_dbus_connection_remove_filter(bus, notification_icon_);
    }
    notification_tokens_ = notification_icon_ = 0;
    notifications_.reset();
    downloads_.reset();
    context_.reset();
    keep_web_session_private(manifest_->identifier);
    remove_sandbox_leftovers(sandbox_runtime_dir(), getpid(), LeftoverScope::ThisProcess);
  }

  ShellConfig config_;
  std::shared_ptr<const Manifest> manifest_;
  // XDG_ACTIVATION_TOKEN of this launch, for the running instance when there is one.
  std::string launch_token_;
  std::shared_ptr<UiDispatcher> ui_;
  RunEventHandler handler_;
  glib::Object<GtkApplication> gtk_app_;
  glib::Object<WebKitWebContext> context_;
  std::unique_ptr<DesktopNotifications> notifications_;
  // This and notification_icon_ are 0 while nothing is registered; tear_down sets them back to
  // that.
  guint notification_tokens_ = 0;
  guint notification_icon_ = 0;
  std::unique_ptr<Downloads> downloads_;
  std::shared_ptr<command_groups::CommandContext> context_commands_;
  std::shared_ptr<CommandRouter> commands_;
  // Plain bool, since the activation callbacks and run use it on the thread of the main loop;
  // exit_code_ is atomic because exit may be called from others.
  bool started_ = false;
  RefusalLog activation_log_;
  std::atomic<int> exit_code_{kNoExitCode};
  // Guards windows_ only. Never hold it while calling into a window or a host's handler.
  std::mutex windows_mutex_;
  // std::less<> lets get_window search by string_view without building a string.
  std::map<std::string, std::shared_ptr<GtkShellWindow>, std::less<>> windows_;
  std::vector<std::shared_ptr<LastingTray>> trays_;
};

// `--quit`: only the session bus is needed, so neither GTK nor a display is touched.
class QuitRunningShell final : public Shell {
 public:
  explicit QuitRunningShell(std::string application_id) : application_id_(std::move(application_id)) {}
  // The handler is dropped, so a quitting launch delivers no run events; its exit code is whatever
  // the hand-over returns.
  int run(RunEventHandler /*handler*/) override { return hand_quit_to_running_instance(application_id_, kQuitAction); }

 private:
  std::string application_id_;
};

// Holds the owning reference during run, which the application's weak pointers to itself rely on.
class GtkShell final : public Shell {
 public:
  explicit GtkShell(std::shared_ptr<GtkShellApplication> app) : app_(std::move(app)) {}
  int run(RunEventHandler handler) override { return app_->run(std::move(handler)); }

 private:
  std::shared_ptr<GtkShellApplication> app_;
};

}  // namespace

GtkWindow* native_window(Window& window) {
  // The cast gives null for a window of another backend, and that null is passed on to the caller.
  auto* gtk_window = dynamic_cast<GtkShellWindow*>(&window);
  return gtk_window == nullptr ? nullptr : gtk_window->native_window();
}

WebKitWebView* native_web_view(Window& window) {
  auto* gtk_window = dynamic_cast<GtkShellWindow*>(&window);
  return gtk_window == nullptr ? nullptr : gtk_window->native_web_view();
}

}  // namespace gtk

// Checks the manifest first, then either returns the small quitting shell or prepares the process
// and opens the display. No window exists when it returns; those come with the first activation
// inside run.
Result<std::unique_ptr<Shell>> build_shell(ShellConfig config, Manifest manifest) {
  // An empty identifier is allowed and skips the check. Otherwise GLib's rules apply:
  // "org.example.Notes" passes, while "notes" fails for want of a dot.
  if (!manifest.identifier.empty() && g_application_id_is_valid(manifest.identifier.c_str()) == FALSE) {
    return make_error("invalid application identifier \"" + manifest.identifier + "\"");
  }
  for (const auto& window_spec : manifest.windows) {
    if (window_spec.label.empty()) return make_error("every window needs a label");
  }
  // Must stay above the GTK set-up below, so that asking a running instance to quit works without
  // a display.
  if (config.launch == LaunchRequest::QuitRunning) {
    return std::unique_ptr<Shell>(std::make_unique<gtk::QuitRunningShell>(manifest.identifier));
  }
  // Both names are read here because the manifest is moved into the application further down.
  gtk::pin_program_name(manifest.package_name);
  gtk::pin_application_name(manifest.product_name);
  // Before GIO loads its modules here, and before WebKit starts its network process.
  if (!gtk::use_loopback_direct_resolver(gtk::loopback_direct_module_dir())) {
    // Only a warning: the shell still starts without the module.
    log::warn(gtk::kLogTarget, "The proxy resolver module is not in " + gtk::loopback_direct_module_dir() +
                                   "; where only the system's resolver knows the proxy, web content connects directly");
  }
  std::string launch_token = gtk::take_launch_activation_token();
  if (gtk_init_check(nullptr, nullptr) == FALSE) return make_error("cannot open the display");
  // For this launch's own first window; a launch that hands over sends it on.
  gtk::hand_over_activation_token(gdk_display_get_default(), launch_token);
  // Empties config, manifest and launch_token, so nothing after this may read them.
  auto app =
      std::make_shared<gtk::GtkShellApplication>(std::move(config), std::move(manifest), std::move(launch_token));
  return std::unique_ptr<Shell>(std::make_unique<gtk::GtkShell>(std::move(app)));
}

}  // namespace tidewell_desktop::shell
