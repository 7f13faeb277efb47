// Minimising the window where the window manager may have no minimised state at all (tiling
// compositors), and finding out whether it did. UI thread.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <functional>

namespace tidewell_desktop::shell::gtk {

// How long the window manager has to minimise the window before the request counts as ignored.
inline constexpr std::chrono::milliseconds kMinimizeGrace{2000};

// Shows the window minimised: mapped iconic on X11, minimised right after its first map on Wayland.
void show_window_minimized(GtkWindow* window);

// Asks for the window to be minimised; `done(false)` when it is still shown and not minimised
// after kMinimizeGrace. On X11 the window state tells. A Wayland client is never told that it
// was minimised, so there the compositor decides: one that announces the shell protocol of a
// desktop with minimised windows (GNOME's, KDE's, weston's) is taken at its word, any other
// (sway and other tiling compositors) is not.
void minimize_and_watch(GtkWindow* window, std::function<void(bool minimized)> done);

}  // namespace tidewell_desktop::shell::gtk
