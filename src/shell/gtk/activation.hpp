// Bringing the application forward as the desktop allows it. Desktops let a window take the
// focus from another application's only with proof of the person's request, which they hand to
// the program: an xdg-activation token on Wayland, a startup id on X11 (whose _TIME is the
// time of the click). A later launch gets it in XDG_ACTIVATION_TOKEN or DESKTOP_STARTUP_ID, the
// running instance in GApplication's platform data ("activation-token", "desktop-startup-id"),
// a notification's owner in the notification server's ActivationToken signal. GTK 3 knows
// neither XDG_ACTIVATION_TOKEN nor "activation-token" nor ActivationToken, which this module
// adds. On X11 GTK keeps the startup id on its display and uses its time. On Wayland it would
// spend a token as the window maps, before the compositor shows the surface, which compositors
// ignore: tokens are kept here instead and given to GTK just before a window is focused.
// UI thread.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <string_view>

namespace tidewell_desktop::shell::gtk {

// Who asked for the request being handled on the UI thread.
enum class ActivationSource {
  // The program itself: what GTK has (its start's startup id) is all there is.
  Program,
  // A later launch, a desktop action: what it handed over came with it.
  Launch,
  // The person, through something of ours the desktop shows (the tray icon, a notification),
  // at this moment: the desktop hands nothing over on X11.
  Person,
};

// While one lives, windows are presented for a request from `source`. Scopes nest.
class ActivationScope {
 public:
  explicit ActivationScope(ActivationSource source);
  ~ActivationScope();
  ActivationScope(const ActivationScope&) = delete;
  ActivationScope& operator=(const ActivationScope&) = delete;
  ActivationScope(ActivationScope&&) = delete;
  ActivationScope& operator=(ActivationScope&&) = delete;

 private:
  ActivationSource outer_;
};

// The time to present `window` with for the request in hand: the X server's current time for
// a person's request on X11 (the click happened just now, and a window manager that prevents
// focus stealing compares times); otherwise GDK_CURRENT_TIME, which GTK turns into the startup
// id's time or the time of the last input it saw.
[[nodiscard]] guint32 activation_time(GtkWindow* window);

// Before GTK opens the display: this launch's xdg-activation token, taken out of the
// environment as GTK takes DESKTOP_STARTUP_ID, so no child inherits a spent token. Empty when
// there is none or it is unusable.
[[nodiscard]] std::string take_launch_activation_token();

// The token is what the next window focused on `display` shows the compositor. Nothing on X11,
// where startup ids come through GTK, or for an unusable token.
void hand_over_activation_token(GdkDisplay* display, std::string_view token);
// Right before a window on `display` is focused: GTK gets the token handed over, if any.
void spend_activation_token(GdkDisplay* display);

// A GtkApplication that sends `launch_token` to the running instance when this launch hands
// over to it, and that, as the running instance, keeps the token it is sent with a request
// for the window it presents next.
[[nodiscard]] GtkApplication* new_activating_application(const char* id, GApplicationFlags flags,
                                                         const std::string& launch_token);

// Keeps the token the notification server sends just before it reports a notification's
// activation. Returns the subscription (0: none).
[[nodiscard]] guint watch_notification_activation_tokens(GDBusConnection* bus);
// While a notification's activation is handled: hands over the token that came with it. A
// token older than a moment belonged to another activation (servers may send them to every
// application) and is dropped.
void spend_notification_activation_token(GdkDisplay* display);

}  // namespace tidewell_desktop::shell::gtk
