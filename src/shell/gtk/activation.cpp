#include "shell/gtk/activation.hpp"
#include "core/callback_guard.hpp"

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <optional>
#include <utility>

namespace tidewell_desktop::shell::gtk {
namespace {

constexpr const char* kTokenVariable = "XDG_ACTIVATION_TOKEN";
// The platform-data key newer GLib and desktops use for the token.
constexpr const char* kTokenKey = "activation-token";
constexpr const char* kLaunchTokenData = "tidewell-launch-activation-token";
// Tokens and startup ids are short printable texts; anything else from the bus is not one.
constexpr std::size_t kMaxTokenLength = 1024;
// A notification's token arrives just before its activation; servers that send every
// application every token make an older one another application's.
constexpr gint64 kNotificationTokenLifetime = gint64{5} * G_USEC_PER_SEC;

// UI thread only.
ActivationSource g_source = ActivationSource::Program;
std::optional<guint32> g_person_time;
struct PendingToken {
  std::string token;
  gint64 received = 0;
};
PendingToken g_notification_token;
// Wayland: the token for the next window focused.
std::string g_token;
GApplicationClass* g_parent_class = nullptr;

bool usable_token(std::string_view token) {
  return !token.empty() && token.size() <= kMaxTokenLength &&
         std::ranges::all_of(token, [](char c) { return c > ' ' && c <= '~'; });
}

void add_platform_data(GApplication* application, GVariantBuilder* builder) {
  g_parent_class->add_platform_data(application, builder);
  const auto* token = static_cast<const char*>(g_object_get_data(G_OBJECT(application), kLaunchTokenData));
  if (token != nullptr && *token != '\0') {
    g_variant_builder_add(builder, "{sv}", kTokenKey, g_variant_new_string(token));
  }
}

// GTK's own (first) takes "desktop-startup-id": on X11 the startup id; on Wayland, where it is
// the token too, it is taken back from GTK to be spent when the window is focused.
void before_emit(GApplication* application, GVariant* platform_data) {
  g_parent_class->before_emit(application, platform_data);
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_WAYLAND_DISPLAY(display)) return;
  gdk_wayland_display_set_startup_notification_id(display, nullptr);
  const char* token = nullptr;
  if (g_variant_lookup(platform_data, kTokenKey, "&s", &token) == FALSE &&
      g_variant_lookup(platform_data, "desktop-startup-id", "&s", &token) == FALSE) {
    return;
  }
  try {
    hand_over_activation_token(display, token);
  } catch (...) {
    // Nothing may escape into GLib; the window is presented without the token.
  }
}

void class_init(gpointer klass, gpointer) {
  guarded("Setting up the application's class", [&] {
    g_parent_class = G_APPLICATION_CLASS(g_type_class_peek_parent(klass));
    GApplicationClass* application_class = G_APPLICATION_CLASS(klass);
    application_class->add_platform_data = add_platform_data;
    application_class->before_emit = before_emit;
  });
}

GType activating_application_type() {
  static gsize type = 0;
  if (g_once_init_enter(&type) != FALSE) {
    GTypeQuery parent{};
    g_type_query(GTK_TYPE_APPLICATION, &parent);
    const GType registered =
        g_type_register_static_simple(GTK_TYPE_APPLICATION, "TidewellActivatingApplication", parent.class_size,
                                      class_init, parent.instance_size, nullptr, GTypeFlags{});
    g_once_init_leave(&type, registered);
  }
  return static_cast<GType>(type);
}

void on_activation_token(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                         gpointer) {
  guarded("Reading a notification's activation token", [&] {
    if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)")) == FALSE) return;
    guint32 id = 0;
    const char* token = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &token);
    if (!usable_token(token)) return;
    g_notification_token = {token, g_get_monotonic_time()};
  });
}

}  // namespace

ActivationScope::ActivationScope(ActivationSource source) : outer_(g_source) {
  g_source = source;
  g_person_time.reset();
}

ActivationScope::~ActivationScope() {
  g_source = outer_;
  g_person_time.reset();
}

guint32 activation_time(GtkWindow* window) {
  if (g_source != ActivationSource::Person) return GDK_CURRENT_TIME;
  if (!GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)))) return GDK_CURRENT_TIME;
  if (!g_person_time) {
    // The server's time needs a window of ours to change a property on.
    gtk_widget_realize(GTK_WIDGET(window));
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    if (surface == nullptr) return GDK_CURRENT_TIME;
    g_person_time = gdk_x11_get_server_time(surface);
  }
  return *g_person_time;
}

std::string take_launch_activation_token() {
  const char* value = g_getenv(kTokenVariable);
  std::string token = value != nullptr && usable_token(value) ? value : "";
  g_unsetenv(kTokenVariable);
  return token;
}

void hand_over_activation_token(GdkDisplay* display, std::string_view token) {
  if (display == nullptr || !GDK_IS_WAYLAND_DISPLAY(display) || !usable_token(token)) return;
  g_token = token;
}

void spend_activation_token(GdkDisplay* display) {
  if (g_token.empty() || display == nullptr || !GDK_IS_WAYLAND_DISPLAY(display)) return;
  gdk_wayland_display_set_startup_notification_id(display, std::exchange(g_token, std::string()).c_str());
}

GtkApplication* new_activating_application(const char* id, GApplicationFlags flags, const std::string& launch_token) {
  auto* application =
      GTK_APPLICATION(g_object_new(activating_application_type(), "application-id", id, "flags", flags, nullptr));
  g_object_set_data_full(G_OBJECT(application), kLaunchTokenData, g_strdup(launch_token.c_str()), g_free);
  return application;
}

guint watch_notification_activation_tokens(GDBusConnection* bus) {
  if (bus == nullptr) return 0;
  // Only the server's own: the sender is whoever owns its name.
  return g_dbus_connection_signal_subscribe(bus, "org.freedesktop.Notifications", "org.freedesktop.Notifications",
                                            "ActivationToken", "/org/freedesktop/Notifications", nullptr,
                                            G_DBUS_SIGNAL_FLAGS_NONE, on_activation_token, nullptr, nullptr);
}

void spend_notification_activation_token(GdkDisplay* display) {
  const PendingToken pending = std::exchange(g_notification_token, PendingToken{});
  if (pending.token.empty() || g_get_monotonic_time() - pending.received > kNotificationTokenLifetime) return;
  hand_over_activation_token(display, pending.token);
}

}  // namespace tidewell_desktop::shell::gtk
