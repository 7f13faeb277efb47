// Desktop notifications from pages. Origins a command grant admits for the window (the agent
// UI, the built-in content) may notify without a question; every other origin, and every other
// permission a page asks for (geolocation, camera, microphone, ...), is denied. Notifications go
// out as the application's (GApplication: its name, icon and desktop entry), at most
// kMaxNotificationsPerMinute per window; activating one shows and focuses its window and reaches
// the page's `onclick`. UI thread only.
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

namespace tidewell_desktop::shell::gtk {

inline constexpr std::size_t kMaxNotificationsPerMinute = 20;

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
  };

  static gboolean on_show(WebKitWebView* view, WebKitNotification* notification, gpointer self);
  static gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self);
  static void on_closed(WebKitNotification* notification, gpointer self);
  static void on_initialize(WebKitWebContext* context, gpointer self);
  static void on_activate(GSimpleAction* action, GVariant* parameter, gpointer self);

  void send_permissions();
  void forget(std::uint64_t id, bool withdraw);

  GApplication* app_;
  WebKitWebContext* context_;
  std::vector<CapabilityGrant> grants_;
  std::function<void(const std::string&)> present_window_;
  std::set<std::string, std::less<>> allowed_origins_;
  std::map<std::string, NotificationRate, std::less<>> rates_;
  std::map<std::uint64_t, Shown> shown_;
  GSimpleAction* action_ = nullptr;
  gulong initialize_handler_ = 0;
  bool permission_denial_logged_ = false;
};

}  // namespace tidewell_desktop::shell::gtk
