// Desktop notifications from pages. Origins a command grant admits for the window (the agent
// UI, the built-in content) may notify, and their main frame's Notification.requestPermission()
// is granted; every other origin, and every other permission a page asks for (geolocation,
// camera, microphone, ...), is denied. Notifications go out as the application's (GApplication:
// its name, icon and desktop entry), at most kMaxNotificationsPerMinute per window, with their
// title and body cut to a few KiB; a window keeps at most kMaxOpenNotificationsPerWindow open,
// holding at most kMaxOpenNotificationBytesPerWindow of page text, and the oldest is withdrawn
// to make room. Activating one shows and focuses its window and reaches the page's `onclick`.
// UI thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/manifest.hpp"
#include "shell/refusal_log.hpp"

namespace tidewell_desktop::shell::gtk {

inline constexpr std::size_t kMaxNotificationsPerMinute = 20;
// What reaches the notification server: enough for any message a person reads in a bubble.
inline constexpr std::size_t kMaxNotificationTitleBytes = 1024;
inline constexpr std::size_t kMaxNotificationBodyBytes = 4096;
// WebKit keeps each open notification's text (title, body, tag) in the UI process as the page
// sent it; ten of 32 MiB held 640 MiB. A notification larger than the whole budget is dropped.
inline constexpr std::size_t kMaxOpenNotificationsPerWindow = 10;
inline constexpr std::size_t kMaxOpenNotificationBytesPerWindow = std::size_t{32} << 20;

// How many notifications a window may show: kMaxNotificationsPerMinute in any minute. Pure.
class NotificationRate {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Verdict { Allowed, Dropped, DroppedAgain };
  [[nodiscard]] Verdict take(Clock::time_point now);

 private:
  std::deque<Clock::time_point> shown_;
  bool dropping_ = false;
};

class DesktopNotifications {
 public:
  // `present_window` shows and focuses the window with that label.
  DesktopNotifications(GApplication* app, WebKitWebContext* context, std::vector<CapabilityGrant> grants,
                       std::function<void(const std::string&)> present_window);
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;
  DesktopNotifications(DesktopNotifications&&) = delete;
  DesktopNotifications& operator=(DesktopNotifications&&) = delete;
  ~DesktopNotifications();

  // Handles the notifications and permission requests of the window's view.
  void attach(WebKitWebView* view, const std::string& label);
  // The window is about to show `url`: its origin may notify when a grant admits it there.
  void admit(const std::string& label, std::string_view url);

 private:
  struct Shown {
    std::string label;
    WebKitNotification* notification;  // a reference of ours
    std::string application_id;        // the GNotification's id
    std::size_t bytes = 0;             // the page's text WebKit holds for it
    std::uint64_t order = 0;           // when it was shown, among all
  };
  // Where a notification that goes away is cleared too: the desktop, WebKit (which then frees
  // its text and tells the page).
  enum class Withdraw { Nowhere, FromDesktop, FromDesktopAndPage };

  static gboolean on_show(WebKitWebView* view, WebKitNotification* notification, gpointer data);
  static gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data);
  static void on_closed(WebKitNotification* notification, gpointer data);
  static void on_initialize(WebKitWebContext* context, gpointer data);
  static void on_activate(GSimpleAction* action, GVariant* parameter, gpointer data);

  void send_permissions();
  [[nodiscard]] bool admitted_in(const std::string& label, std::string_view origin) const;
  // Withdraws the window's oldest notifications until one of `bytes` more fits its bounds.
  void make_room(const std::string& label, std::size_t bytes);
  void forget(std::uint64_t id, Withdraw withdraw);
  void log_refusal(const std::string& label, const std::string& what);

  GApplication* app_;
  WebKitWebContext* context_;
  std::vector<CapabilityGrant> grants_;
  std::function<void(const std::string&)> present_window_;
  std::set<std::string, std::less<>> allowed_origins_;
  std::map<std::string, NotificationRate, std::less<>> rates_;
  std::map<std::string, RefusalLog, std::less<>> refusal_logs_;
  std::map<std::uint64_t, Shown> shown_;
  std::uint64_t shown_count_ = 0;
  GSimpleAction* action_ = nullptr;
  gulong initialize_handler_ = 0;
  bool permission_denial_logged_ = false;
};

}  // namespace tidewell_desktop::shell::gtk
