#include "shell/gtk/window_presenting.hpp"

#include <gdk/gdkx.h>

#include "core/callback_guard.hpp"
#include "shell/gtk/activation.hpp"

namespace tidewell_desktop::shell::gtk {
namespace {

constexpr const char* kStateKey = "tidewell-presenting";

// What presenting remembers about one window; freed with it.
struct Presenting {
  bool has_place = false;
  int x = 0;
  int y = 0;
  // Wayland: shown, the compositor's first configure and the frame drawn for it still to
  // come; and whether to focus it then.
  gulong configure_handler = 0;
  gulong first_frame_handler = 0;
  GdkFrameClock* frame_clock = nullptr;
  bool focus_after_first_frame = false;
};

Presenting& state_of(GtkWindow* window) {
  auto* state = static_cast<Presenting*>(g_object_get_data(G_OBJECT(window), kStateKey));
  if (state == nullptr) {
    state = new Presenting;
    // The window's own handlers go with it; only the frame clock's outlives it.
    g_object_set_data_full(G_OBJECT(window), kStateKey, state, [](gpointer data) {
      guarded("Releasing a window's presenting state", [&] {
        auto* gone = static_cast<Presenting*>(data);
        if (gone->first_frame_handler != 0) g_signal_handler_disconnect(gone->frame_clock, gone->first_frame_handler);
        delete gone;
      });
    });
  }
  return *state;
}

bool on_x11(GtkWindow* window) { return GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window))); }

bool iconified(GtkWindow* window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  return surface != nullptr && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

void stop_waiting_for_first_frame(GtkWindow* window, Presenting& state) {
  if (state.configure_handler != 0) g_signal_handler_disconnect(window, state.configure_handler);
  if (state.first_frame_handler != 0) g_signal_handler_disconnect(state.frame_clock, state.first_frame_handler);
  state.configure_handler = 0;
  state.first_frame_handler = 0;
  state.frame_clock = nullptr;
}

bool waiting_for_first_frame(const Presenting& state) {
  return state.configure_handler != 0 || state.first_frame_handler != 0;
}

// After GTK's own handler, which has committed the frame drawn for the compositor's size: the
// surface is mapped once the compositor reads our next request.
void on_first_frame(GdkFrameClock*, gpointer data) {
  guarded("Focusing a window after its first frame", [&] {
    auto* window = static_cast<GtkWindow*>(data);
    Presenting& state = state_of(window);
    stop_waiting_for_first_frame(window, state);
    if (!state.focus_after_first_frame) return;
    state.focus_after_first_frame = false;
    if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window))) {
      spend_activation_token(gdk_window_get_display(surface));
      gdk_window_focus(surface, GDK_CURRENT_TIME);
    }
  });
}

// The surface is committed before the compositor configures it, and frames drawn before that
// show nothing: the first frame that counts follows the compositor's configure.
gboolean on_configured(GtkWidget* widget, GdkEvent*, gpointer) {
  return guarded(FALSE, "Waiting for a window's first configure", [&]() -> gboolean {
    auto* window = GTK_WINDOW(widget);
    Presenting& state = state_of(window);
    g_signal_handler_disconnect(widget, state.configure_handler);
    state.configure_handler = 0;
    if (GdkFrameClock* clock = gtk_widget_get_frame_clock(widget)) {
      state.frame_clock = clock;
      state.first_frame_handler = g_signal_connect_after(clock, "after-paint", G_CALLBACK(on_first_frame), window);
    }
    return FALSE;
  });
}

void focus_after_first_frame(GtkWindow* window) {
  Presenting& state = state_of(window);
  stop_waiting_for_first_frame(window, state);
  state.configure_handler = g_signal_connect(window, "configure-event", G_CALLBACK(on_configured), nullptr);
}

}  // namespace

void show_for_request(GtkWindow* window) {
  if (gtk_widget_get_visible(GTK_WIDGET(window)) != FALSE) return;
  if (!on_x11(window)) {
    gtk_widget_show(GTK_WIDGET(window));
    focus_after_first_frame(window);
    return;
  }
  const Presenting& state = state_of(window);
  if (state.has_place) gtk_window_move(window, state.x, state.y);
  // A hidden window is shown by this, mapped with the time as its user time.
  gtk_window_present_with_time(window, activation_time(window));
}

void focus_for_request(GtkWindow* window) {
  show_for_request(window);
  if (!on_x11(window) && waiting_for_first_frame(state_of(window))) {
    state_of(window).focus_after_first_frame = true;
    return;
  }
  spend_activation_token(gtk_widget_get_display(GTK_WIDGET(window)));
  gtk_window_present_with_time(window, activation_time(window));
}

void hide_keeping_place(GtkWindow* window) {
  if (on_x11(window) && gtk_widget_get_mapped(GTK_WIDGET(window)) != FALSE && !iconified(window)) {
    Presenting& state = state_of(window);
    gtk_window_get_position(window, &state.x, &state.y);
    state.has_place = true;
  }
  gtk_widget_hide(GTK_WIDGET(window));
}

bool window_is_active(GtkWindow* window) {
  if (gtk_widget_get_visible(GTK_WIDGET(window)) == FALSE || iconified(window)) return false;
  // On Wayland the compositor says which toplevel is active (a seat need have no keyboard); on
  // X11 GTK marks every window focused where the window manager does not say, but knows which
  // one has the keyboard focus.
  if (on_x11(window)) return gtk_window_is_active(window) != FALSE;
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  return surface != nullptr && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FOCUSED) != 0;
}

}  // namespace tidewell_desktop::shell::gtk
