/*
 * Minimises windows and reports whether that took effect, by different means on X11 and Wayland.
 * On X11 a heap-allocated watch waits for the iconified state or the time limit, whichever comes
 * first, and both paths meet in finish(), which detaches, frees and then reports. On Wayland the
 * answer comes at once from the globals the compositor announces. The callback may therefore run
 * before minimize_and_watch() returns, or later from the main loop.
 */
#include "shell/gtk/window_minimize.hpp"

#include "core/callback_guard.hpp"

#include <gdk/gdkwayland.h>

#include <array>
#include <utility>

namespace tidewell_desktop::shell::gtk {
namespace {

bool on_wayland(GtkWindow* window) { return GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window))); }

bool iconified(GtkWindow* window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  return surface != nullptr && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

bool shown(GtkWindow* window) { return gtk_widget_get_mapped(GTK_WIDGET(window)) != FALSE && !iconified(window); }

// Globals that only compositors with a minimised state announce.
bool wayland_compositor_minimizes(GtkWindow* window) {
  static constexpr std::array kMinimizingShells = {"gtk_shell1", "org_kde_plasma_shell", "weston_desktop_shell"};
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  for (const char* global : kMinimizingShells) {
    if (gdk_wayland_display_query_registry(display, global) != FALSE) return true;
  }
  return false;
}

gboolean iconify_after_first_map(GtkWidget* widget, GdkEvent*, gpointer) {
  return guarded(FALSE, "Minimising after the first map", [&]() -> gboolean {
    // Runs once: left connected, it would minimise the window again at each later map. Function
    // and data must both match the connection, hence the nullptr.
    g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(iconify_after_first_map), nullptr);
    gtk_window_iconify(GTK_WINDOW(widget));
    return FALSE;
  });
}

// Owned by its own callbacks: finish() is the one place that deletes it, after detaching whichever
// of the two has not fired.
struct MinimizeWatch {
  GtkWindow* window = nullptr;  // weak: cleared when the window goes
  std::function<void(bool)> done;
  gulong state_handler = 0;
  guint timeout = 0;
};

void finish(MinimizeWatch* watch, bool minimized) {
  if (watch->window != nullptr) {
    if (watch->state_handler != 0) g_signal_handler_disconnect(watch->window, watch->state_handler);
    // The weak pointer's address lies inside the watch, so it is withdrawn before the delete.
    g_object_remove_weak_pointer(G_OBJECT(watch->window), reinterpret_cast<gpointer*>(&watch->window));
  }
  if (watch->timeout != 0) g_source_remove(watch->timeout);
  // Moved out so that the watch is gone before the callback runs, which may then start another
  // minimise. If the window was destroyed meanwhile, nothing is reported.
  auto done = std::move(watch->done);
  const bool window_gone = watch->window == nullptr;
  delete watch;
  if (done && !window_gone) done(minimized);
}

gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  return guarded(FALSE, "The minimise confirmation", [&]() -> gboolean {
    if ((event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0) {
      finish(static_cast<MinimizeWatch*>(data), true);
    }
    return FALSE;
  });
}

gboolean on_grace_over(gpointer data) {
  return guarded(G_SOURCE_REMOVE, "The minimise confirmation's time limit", [&]() -> gboolean {
    auto* watch = static_cast<MinimizeWatch*>(data);
    // The source ends by its return value, so finish() must not remove it.
    watch->timeout = 0;
    // A window hidden in the meantime counts as minimised too, since it is no longer shown.
    const bool minimized = watch->window == nullptr || !shown(watch->window);
    finish(watch, minimized);
    return G_SOURCE_REMOVE;
  });
}

}  // namespace

void show_window_minimized(GtkWindow* window) {
  if (on_wayland(window)) {
    // A Wayland surface can be minimised only once it is a mapped toplevel.
    if (gtk_widget_get_mapped(GTK_WIDGET(window)) == FALSE) {
      g_signal_connect(window, "map-event", G_CALLBACK(iconify_after_first_map), nullptr);
      gtk_widget_show(GTK_WIDGET(window));
    } else {
      gtk_window_iconify(window);
    }
    return;
  }
  // Before the map: the window is mapped in the iconic state instead of shown and then minimised.
  gtk_window_iconify(window);
  gtk_widget_show(GTK_WIDGET(window));
}

void minimize_and_watch(GtkWindow* window, std::function<void(bool minimized)> done) {
  // A window already hidden or iconified is reported as minimised straight away, without a
  // request.
  if (!shown(window)) {
    if (done) done(true);
    return;
  }
  gtk_window_iconify(window);
  if (on_wayland(window)) {
    if (done) done(wayland_compositor_minimizes(window));
    return;
  }
  auto* watch = new MinimizeWatch{window, std::move(done), 0, 0};
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&watch->window));
  watch->timeout = g_timeout_add(static_cast<guint>(kMinimizeGrace.count()), on_grace_over, watch);
  watch->state_handler = g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), watch);
}

}  // namespace tidewell_desktop::shell::gtk
