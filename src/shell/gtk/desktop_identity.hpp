// How desktops match the application's windows to its desktop entry: WM_CLASS on X11 (the
// entry's StartupWMClass), the app id on Wayland (the desktop file id). UI thread.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace tidewell_desktop::shell::gtk {

// Before GTK opens the display: the program name, which X11 windows carry as their WM_CLASS
// instance, whatever the executable file is called. Nothing when `program_name` is empty.
void pin_program_name(const std::string& program_name);

// The name desktops show for the application where GLib gives it (a notification's sender, which
// GIO's freedesktop backend sends as g_get_application_name(): the program name while unset).
// Once per process (GLib warns at a second); nothing when `name` is empty.
void pin_application_name(const std::string& name);

// On Wayland, gives `window` the application's id as its app id once it is a toplevel (GTK 3
// would send the program name). Nothing on X11 or for an application without an id.
void use_application_id_as_app_id(GtkWindow* window, GApplication* application);

}  // namespace tidewell_desktop::shell::gtk
