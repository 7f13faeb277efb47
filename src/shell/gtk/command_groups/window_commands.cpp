// Windows: the list, monitors, the pointer, a window's geometry, title, theme and state;
// toggling maximize and starting a move drag.
#include <gtk/gtk.h>

#include <cstring>

#include "gtk_common/glib_handle.hpp"
#include "shell/command_core/window_args.hpp"
#include "shell/gtk/command_groups/command_context.hpp"
#include "shell/gtk/gtk_native.hpp"
#include "shell/gtk/user_activation.hpp"

namespace tidewell_desktop::shell::gtk::command_groups {
namespace {

namespace sc = shell::command_core;

// Reads the window's state flags from GDK. A window that is not realized has no GdkWindow yet, and
// for it no flag is set.
GdkWindowState state_of(GtkWindow* window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  return surface == nullptr ? GdkWindowState{} : gdk_window_get_state(surface);
}

json rect(const GdkRectangle& r) { return json{{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}}; }

// Lists the monitors in GDK's order. Positions and sizes are in logical pixels with the scale
// factor beside them: a 3840 by 2160 screen at factor 2 is listed as 1920 by 1080.
Result<json> monitors() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return make_error("there is no display");
  // This may be null, as GDK does not always know a primary monitor, for example on Wayland.
  // Monitor 0 is then marked primary, so of two monitors the first says true and the second false.
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  json out = json::array();
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle geometry{};
    GdkRectangle work{};
    gdk_monitor_get_geometry(monitor, &geometry);
    // The work area leaves out panels and docks where the desktop reports them, so it can be
    // smaller than the geometry.
    gdk_monitor_get_workarea(monitor, &work);
    // The model can be missing, in which case the page gets a null name.
    const char* model = gdk_monitor_get_model(monitor);
    out.push_back(json{{"name", model != nullptr ? json(model) : json(nullptr)},
                       {"position", {{"x", geometry.x}, {"y", geometry.y}}},
                       {"size", {{"width", geometry.width}, {"height", geometry.height}}},
                       {"workArea", rect(work)},
                       {"scaleFactor", gdk_monitor_get_scale_factor(monitor)},
                       {"primary", primary == monitor || (primary == nullptr && i == 0)}});
  }
  return out;
}

// The pointer's position on the screen, in logical pixels.
Result<std::pair<int, int>> pointer_position() {
  GdkDisplay* display = gdk_display_get_default();
  // Each step passes a null on to the next, so the one test of `pointer` covers a missing display,
  // a missing seat and a seat without a pointer.
  GdkSeat* seat = display == nullptr ? nullptr : gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat == nullptr ? nullptr : gdk_seat_get_pointer(seat);
  if (pointer == nullptr) return make_error("there is no pointer");
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return std::make_pair(x, y);
}

// Dark is reported when either sign is present: the application's dark preference, or a theme name
// with a dark ending. "Adwaita-dark" counts as dark even while the preference is off.
bool prefers_dark(GtkWidget* widget) {
  GtkSettings* settings = gtk_widget_get_settings(widget);
  // This has to be a gboolean and not a bool: g_object_get writes through the pointer and a
  // gboolean is as wide as an int.
  gboolean dark = FALSE;
  glib::String theme;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", theme.out(), nullptr);
  // The name may be null, and g_str_has_suffix must not be given a null string, hence the test of
  // `theme` first.
  const bool dark_theme =
      theme && (g_str_has_suffix(theme.get(), "-dark") != FALSE || g_str_has_suffix(theme.get(), ":dark") != FALSE);
  return dark != FALSE || dark_theme;
}

// Collects the window's state from GTK and from GDK's flags. GTK still calls a minimized window
// visible, so "visible" also requires that it is not iconified: a minimized window reports visible
// false and minimized true. Before the window is realized, the entries read from the flags are
// false.
json state(GtkWindow* window) {
  const GdkWindowState flags = state_of(window);
  const bool visible = gtk_widget_get_visible(GTK_WIDGET(window)) != FALSE;
  return json{
      {"visible", visible && (flags & GDK_WINDOW_STATE_ICONIFIED) == 0},
      {"focused", gtk_window_is_active(window) != FALSE},
      {"maximized", gtk_window_is_maximized(window) != FALSE},
      {"minimized", (flags & GDK_WINDOW_STATE_ICONIFIED) != 0},
      {"fullscreen", (flags & GDK_WINDOW_STATE_FULLSCREEN) != 0},
      {"decorated", gtk_window_get_decorated(window) != FALSE},
      {"resizable", gtk_window_get_resizable(window) != FALSE},
      {"closable", gtk_window_get_deletable(window) != FALSE},
      {"alwaysOnTop", (flags & GDK_WINDOW_STATE_ABOVE) != 0},
      {"enabled", gtk_widget_get_sensitive(GTK_WIDGET(window)) != FALSE},
  };
}

using WindowQuery = std::function<Result<json>(GtkWindow*)>;

// Registers a command that works on one window: the label is resolved for the caller, a failed
// lookup is returned as the error, and `query` runs only with a window that was found.
// window.toggle_maximize uses it too, so a query may also change the window.
void add_window_query(CommandMap& map, const Context& ctx, const std::string& name, WindowQuery query) {
  add_command<sc::WindowTarget>(map, ctx, name, sc::decode_window_target,
                                [query = std::move(query)](CommandContext& c, const CommandCaller& caller,
                                                           sc::WindowTarget& args) -> Result<json> {
                                  auto window = c.window(caller, args.label);
                                  if (!window) return window.error();
                                  return query(window.value());
                                });
}

}  // namespace

// Registers the window commands. Those that concern no particular window take no arguments; the
// rest name their target through a WindowTarget.
void add_window_commands(CommandMap& map, const Context& ctx) {
  add_command<NoArgs>(
      map, ctx, "window.list", decode_none,
      [](CommandContext& c, const CommandCaller&, NoArgs&) -> Result<json> { return json(c.window_labels()); });
  add_command<NoArgs>(map, ctx, "window.monitors", decode_none,
                      [](CommandContext&, const CommandCaller&, NoArgs&) { return monitors(); });
  add_command<NoArgs>(map, ctx, "window.cursor_position", decode_none,
                      [](CommandContext&, const CommandCaller&, NoArgs&) -> Result<json> {
                        auto at = pointer_position();
                        if (!at) return at.error();
                        return json{{"x", at.value().first}, {"y", at.value().second}};
                      });
  add_window_query(map, ctx, "window.position", [](GtkWindow* window) -> Result<json> {
    int x = 0;
    int y = 0;
    gtk_window_get_position(window, &x, &y);
    return json{{"x", x}, {"y", y}};
  });
  // The size is in logical pixels. Multiplied by window.scale_factor it gives device pixels: a
  // width of 800 at factor 2 covers 1600.
  add_window_query(map, ctx, "window.size", [](GtkWindow* window) -> Result<json> {
    int width = 0;
    int height = 0;
    gtk_window_get_size(window, &width, &height);
    return json{{"width", width}, {"height", height}};
  });
  add_window_query(map, ctx, "window.scale_factor", [](GtkWindow* window) -> Result<json> {
    return json(gtk_widget_get_scale_factor(GTK_WIDGET(window)));
  });
  add_window_query(map, ctx, "window.title", [](GtkWindow* window) -> Result<json> {
    const char* title = gtk_window_get_title(window);
    // GTK returns null for a window that never had a title; the page gets an empty string, so the
    // answer is a string in both cases.
    return json(title != nullptr ? title : "");
  });
  add_window_query(map, ctx, "window.theme", [](GtkWindow* window) -> Result<json> {
    return json(prefers_dark(GTK_WIDGET(window)) ? "dark" : "light");
  });
  add_window_query(map, ctx, "window.state", [](GtkWindow* window) -> Result<json> { return state(window); });
  add_window_query(map, ctx, "window.toggle_maximize", [](GtkWindow* window) -> Result<json> {
    // Checked before either direction, so a window that is not resizable can be neither maximized
    // nor restored through this command.
    if (gtk_window_get_resizable(window) == FALSE) return make_error("the window is not resizable");
    // Maximizing is a request to the window manager, carried out later. The null reply means that
    // the request was made, not that the window has changed; window.state shows the outcome.
    const bool maximized = gtk_window_is_maximized(window) != FALSE;
    if (maximized) {
      gtk_window_unmaximize(window);
    } else {
      gtk_window_maximize(window);
    }
    return json(nullptr);
  });
  // The page owns the title-bar area, so it starts moves itself: the window manager takes over
  // from the pointer's current position as if the primary button went down there. The press
  // that started the move was the person moving the window, not asking the page for anything:
  // it allows the page no link, reveal or download afterwards.
  add_command<sc::WindowTarget>(
      map, ctx, "window.start_dragging", sc::decode_window_target,
      [](CommandContext& c, const CommandCaller& caller, sc::WindowTarget& args) -> Result<json> {
        // The shell's window is fetched here and not just the GtkWindow, because the web view is
        // needed as well at the end.
        auto shell_window = c.shell_window(caller, args.label);
        if (!shell_window) return shell_window.error();
        GtkWindow* window = native_window(*shell_window.value());
        if (window == nullptr) return make_error("the window is gone");
        // A move drag needs a window on the screen, so a hidden one is refused before the pointer
        // is looked up.
        if (gtk_widget_get_visible(GTK_WIDGET(window)) == FALSE) return make_error("the window is not shown");
        auto at = pointer_position();
        if (!at) return at.error();
        // The 1 is the primary mouse button. The command comes from the page without a GDK event,
        // so there is no event time to pass and GDK_CURRENT_TIME stands in for it.
        gtk_window_begin_move_drag(window, 1, at.value().first, at.value().second, GDK_CURRENT_TIME);
        // Reached only once the drag has been started: the error returns above leave the page's
        // user activation as it was. Without a web view there is nothing to withdraw.
        if (WebKitWebView* view = native_web_view(*shell_window.value())) withdraw_user_activation(view);
        return json(nullptr);
      });
}

}  // namespace tidewell_desktop::shell::gtk::command_groups
