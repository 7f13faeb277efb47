#include "shell/gtk/tray/gtk_tray.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/callback_guard.hpp"
#include "core/log.hpp"
#include "shell/gtk/tray/dbus_menu.hpp"
#include "shell/gtk/tray/status_notifier_item.hpp"
#include "shell/gtk/tray/tray_bus.hpp"
#include "shell/gtk/tray/tray_state.hpp"

namespace tidewell_desktop::shell::gtk {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr int kBusCallTimeoutMs = 5000;

// org.freedesktop.DBus.RequestName flag and replies.
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kAlreadyOwner = 4;

// Tray n of the process owns org.kde.StatusNotifierItem-<pid>-<n> (the first is "-1", as
// tools expect) and keeps its objects under paths ending in /<n>. Neither is used again.
std::string bus_name_of(unsigned serial) {
  return "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(serial);
}

// A suffix nobody can guess, for when another process holds the predictable name (it may
// have taken the names ahead of us on purpose, to make every new tray fail).
std::string unpredictable_suffix() {
  std::array<unsigned char, 8> bytes{};
  if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    // Not guessable either: the clock's nanoseconds mixed with GLib's own seeded generator.
    for (auto& b : bytes) b = static_cast<unsigned char>(g_random_int() ^ g_get_monotonic_time());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "x";
  for (const unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xf]);
  }
  return out;
}

Result<void> check_menu(const std::vector<MenuEntry>& menu) {
  std::set<std::string, std::less<>> seen;
  for (const auto& entry : menu) {
    if (entry.id.empty()) return make_error("tray menu entry \"" + entry.label + "\" has no id");
    if (!seen.insert(entry.id).second) return make_error("tray menu has two entries with id \"" + entry.id + "\"");
  }
  return {};
}

// The name is a convenience for tools; a late or failed release needs no answer.
void release_name(GDBusConnection* connection, const std::string& name) {
  g_dbus_connection_call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "ReleaseName", g_variant_new("(s)", name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                         nullptr, nullptr, nullptr);
}

struct NameRequest {
  std::weak_ptr<TrayState> state;
  std::shared_ptr<TrayBus> bus;  // kept until the answer, to give back a name nobody wants now
  std::string name;
  bool fallback = false;
};

void request_name(const std::shared_ptr<TrayState>& state, bool fallback);

// The answer decides: the name is the tray's, or another process holds it (ask for one
// nobody can guess), or the bus did not answer in time (hosts still reach the item by the
// connection's unique name, which is what the watcher lists).
void on_name_answer(GObject* source, GAsyncResult* result, gpointer data) {
  guarded("The tray name's answer", [&] {
    const std::unique_ptr<NameRequest> request(static_cast<NameRequest*>(data));
    glib::Error error;
    glib::Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    guint32 answer = 0;
    if (reply) g_variant_get(reply.get(), "(u)", &answer);
    const bool owned = reply && (answer == kPrimaryOwner || answer == kAlreadyOwner);
    auto state = request->state.lock();
    if (!state || state->bus_name != request->name) {
      if (owned) release_name(request->bus->connection(), request->name);
      return;
    }
    if (owned) {
      state->owns_name = true;
      return;
    }
    if (reply && !request->fallback) {
      // Appended piece by piece: GCC 12 warns (-Wrestrict, a false positive) on `"-" + suffix`.
      state->bus_name.append("-").append(unpredictable_suffix());
      request_name(state, true);
      return;
    }
    log::warn(kTrayLogTarget, "The tray icon has no name of its own on the session bus (" +
                                  (reply ? request->name + " is taken" : glib::error_text(error)) +
                                  "); hosts still reach it through the watcher");
  });
}

void request_name(const std::shared_ptr<TrayState>& state, bool fallback) {
  g_dbus_connection_call(state->connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "RequestName", g_variant_new("(su)", state->bus_name.c_str(), kDoNotQueue),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr, on_name_answer,
                         new NameRequest{state, state->bus, state->bus_name, fallback});
}

void on_registered(GObject* source, GAsyncResult* result, gpointer) {
  guarded("The watcher's answer", [&] {
    glib::Error error;
    glib::Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    if (reply || g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    log::warn(kTrayLogTarget, "The status notifier watcher did not take the tray icon: " + glib::error_text(error));
  });
}

// Every watcher that appears is told about the item, so a host that starts (or restarts)
// after the application still shows the icon. The call goes to the instance that appeared.
// All trays share one connection, so each registers its object path: the watcher pairs it
// with our unique name as the sender.
void on_watcher_appeared(GDBusConnection* connection, const gchar*, const gchar* owner, gpointer user_data) {
  guarded("A tray host's arrival", [&] {
    auto state = lock_state_ref(user_data);
    if (!state) return;
    g_dbus_connection_call(connection, owner, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", state->item_path.c_str()), G_VARIANT_TYPE("()"), G_DBUS_CALL_FLAGS_NONE,
                           kBusCallTimeoutMs, state->cancellable.get(), on_registered, nullptr);
    state->deliver_host_state(TrayHostState::Present);
  });
}

// The watcher is the host's front door: without one no desktop shows the item. Called once
// at the start when there is none, and whenever it leaves the bus.
void on_watcher_vanished(GDBusConnection* /*connection*/, const gchar* /*name*/, gpointer user_data) {
  guarded("A tray host's departure", [&] {
    if (auto state = lock_state_ref(user_data)) state->deliver_host_state(TrayHostState::Absent);
  });
}

bool on_ui_thread() {
  const glib::Handle<GMainContext, g_main_context_unref> context(g_main_context_ref_thread_default());
  return g_main_context_is_owner(context.get()) != FALSE;
}

}  // namespace

GtkTray::GtkTray(std::shared_ptr<TrayState> state) : state_(std::move(state)) {}

GtkTray::~GtkTray() {
  g_cancellable_cancel(state_->cancellable.get());
  if (watcher_watch_ != 0) g_bus_unwatch_name(watcher_watch_);
  GDBusConnection* connection = state_->connection();
  // A watcher forgets a path registration only when the whole connection goes; until then a
  // passive item is one hosts do not show, and calls to the unexported paths get an error.
  if (item_registration_ != 0 && state_->visible && g_dbus_connection_is_closed(connection) == FALSE) {
    state_->visible = false;
    emit_item_status(*state_);
  }
  if (menu_registration_ != 0) g_dbus_connection_unregister_object(connection, menu_registration_);
  if (item_registration_ != 0) g_dbus_connection_unregister_object(connection, item_registration_);
  if (state_->owns_name) release_name(connection, state_->bus_name);
  // The last tray's state takes the shared connection with it.
}

const std::string& GtkTray::bus_name() const { return state_->bus_name; }

std::string GtkTray::unique_bus_name() const { return state_->bus->unique_name(); }

GDBusConnection* GtkTray::connection() const { return state_->connection(); }

const std::string& GtkTray::item_path() const { return state_->item_path; }

const std::string& GtkTray::menu_path() const { return state_->menu_path; }

Result<void> GtkTray::set_icon(const Image& icon) {
  auto pixmap = to_argb_pixmap(icon);
  if (!pixmap) return pixmap.error();
  state_->pixmap = std::move(pixmap).value();
  // Another picture: the other sizes and the theme icon showed the old one.
  state_->other_pixmaps.clear();
  state_->config.icon_name.clear();
  emit_item_changed(*state_, "NewIcon");
  return {};
}

void GtkTray::set_tooltip(std::optional<std::string> tooltip) {
  state_->config.tooltip = std::move(tooltip);
  emit_item_changed(*state_, "NewToolTip");
  // An item without a title of its own is listed by its tooltip (see the Title property).
  if (!state_->config.title) emit_item_changed(*state_, "NewTitle");
}

void GtkTray::set_title(std::optional<std::string> title) {
  state_->config.title = std::move(title);
  emit_item_changed(*state_, "NewTitle");
}

Result<void> GtkTray::set_menu(std::vector<MenuEntry> menu) {
  if (auto checked = check_menu(menu); !checked) return checked.error();
  state_->config.menu = std::move(menu);
  state_->menu_revision += 1;
  emit_menu_layout_changed(*state_);
  return {};
}

void GtkTray::set_visible(bool visible) {
  state_->visible = visible;
  emit_item_status(*state_);
}

void GtkTray::set_menu_on_left_click(bool menu_on_left_click) {
  state_->config.menu_on_left_click = menu_on_left_click;
}

Result<void> check_tray_config(const TrayConfig& config) {
  if (auto pixmap = to_argb_pixmap(config.icon); !pixmap) return pixmap.error();
  for (const auto& size : config.icon_sizes) {
    if (auto other = to_argb_pixmap(size); !other) return other.error();
  }
  return check_menu(config.menu);
}

Result<std::unique_ptr<GtkTray>> create_gtk_tray(TrayConfig config, std::function<std::shared_ptr<Application>()> app) {
  if (!on_ui_thread()) return make_error("the tray icon must be created on the UI thread");
  if (auto checked = check_tray_config(config); !checked) return checked.error();
  auto bus = TrayBus::acquire();
  if (!bus) return bus.error();
  return create_gtk_tray_on(std::move(bus).value(), std::move(config), std::move(app));
}

Result<std::unique_ptr<GtkTray>> create_gtk_tray_on(std::shared_ptr<TrayBus> bus, TrayConfig config,
                                                    std::function<std::shared_ptr<Application>()> app) {
  if (!on_ui_thread()) return make_error("the tray icon must be created on the UI thread");
  auto pixmap = to_argb_pixmap(config.icon);
  if (!pixmap) return pixmap.error();
  std::vector<ArgbPixmap> other_pixmaps;
  for (const auto& size : config.icon_sizes) {
    if (size.width == config.icon.width && size.height == config.icon.height) continue;
    auto other = to_argb_pixmap(size);
    if (!other) return other.error();
    other_pixmaps.push_back(std::move(other).value());
  }
  if (auto menu = check_menu(config.menu); !menu) return menu.error();

  auto state = std::make_shared<TrayState>();
  state->config = std::move(config);
  state->app = std::move(app);
  state->pixmap = std::move(pixmap).value();
  state->other_pixmaps = std::move(other_pixmaps);
  state->bus = std::move(bus);
  const unsigned serial = TrayBus::next_serial();
  state->bus_name = bus_name_of(serial);
  state->item_path = "/StatusNotifierItem/" + std::to_string(serial);
  state->menu_path = "/MenuBar/" + std::to_string(serial);
  // From here on the destructor undoes whatever was set up.
  std::unique_ptr<GtkTray> tray(new GtkTray(state));

  // Objects first, name second: a host that sees the name can read the item at once.
  auto item = export_status_notifier_item(state);
  if (!item) return item.error();
  tray->item_registration_ = item.value();
  auto menu = export_dbus_menu(state);
  if (!menu) return menu.error();
  tray->menu_registration_ = menu.value();
  request_name(state, false);

  tray->watcher_watch_ =
      g_bus_watch_name_on_connection(state->connection(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     on_watcher_appeared, on_watcher_vanished, new_state_ref(state), free_state_ref);
  log::debug(kTrayLogTarget, "Tray icon " + state->config.id + " is on the session bus at " + state->item_path);
  return tray;
}

}  // namespace tidewell_desktop::shell::gtk
