/*
 * Passes page notifications to the desktop and answers the pages' permission requests. Admitting a
 * URL adds its origin to a shared set that is handed to the web context; permission requests are
 * checked against that set and the window's own grants. A notification to show passes the rate
 * limit, the size limit and the making of room before it is sent and recorded by its WebKit id.
 * That record links the later events: a click finds the window and the page's notification through
 * it, and closing, eviction and destruction all end in the same removal routine.
 */
#include "shell/gtk/notifications.hpp"

#include <cstring>

#include "core/log.hpp"
#include "core/text.hpp"
#include "gtk_common/glib_handle.hpp"
#include "shell/gtk/bridge_scripts.hpp"
#include "shell/gtk/navigation_policy.hpp"
#include "shell/origin_grant.hpp"

namespace tidewell_desktop::shell::gtk {
namespace {

constexpr std::string_view kLogTarget = "tidewell_desktop::shell::notifications";
constexpr const char* kActionName = "tidewell-notification";
constexpr const char* kLabelKey = "tidewell-notification-label";

// WebKit may return null for a text the page did not give, such as the tag; it counts as no bytes.
std::size_t text_bytes(const char* text) { return text != nullptr ? std::strlen(text) : 0; }

std::string label_of(WebKitWebView* view) {
  const auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(view), kLabelKey));
  return label != nullptr ? label : "";
}

const char* permission_kind(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return "notifications";
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return "location";
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return "camera or microphone";
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return "device list";
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return "pointer lock";
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return "clipboard";
  if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request)) return "media keys";
  if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) return "website data";
  return "other";
}

}  // namespace

// A sliding window: times of a minute or more ago leave the front, and only allowed notifications
// are added. With twenty shown at 0 s, one at 58 s is Dropped, one at 59 s is DroppedAgain, and
// one at 60 s is Allowed, because the twenty have expired. Refused ones take no slot, so a page
// that keeps trying does not prolong its own wait. Times must not go backwards between calls.
NotificationRate::Verdict NotificationRate::take(Clock::time_point now) {
  constexpr auto kMinute = std::chrono::minutes(1);
  while (!shown_.empty() && now - shown_.front() >= kMinute) shown_.pop_front();
  if (shown_.size() >= kMaxNotificationsPerMinute) {
    const Verdict verdict = dropping_ ? Verdict::DroppedAgain : Verdict::Dropped;
    dropping_ = true;
    return verdict;
  }
  shown_.push_back(now);
  dropping_ = false;
  return Verdict::Allowed;
}

// The action takes a uint64, the notification's id, which on_show sets as the target and
// on_activate reads back. It is added to the application's action map, hence the "app." prefix
// used there.
DesktopNotifications::DesktopNotifications(GApplication* app, WebKitWebContext* context,
                                           std::vector<CapabilityGrant> grants,
                                           std::function<void(const std::string&)> present_window)
    : app_(app),
      context_(context),
      grants_(std::move(grants)),
      present_window_(std::move(present_window)),
      action_(g_simple_action_new(kActionName, G_VARIANT_TYPE_UINT64)),
      initialize_handler_(
          g_signal_connect(context_, "initialize-notification-permissions", G_CALLBACK(on_initialize), this)) {
  g_signal_connect(action_, "activate", G_CALLBACK(on_activate), this);
  g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action_));
}

// The signals are cut first, so that neither the context nor the action can call into a
// half-destroyed object. The open notifications are then withdrawn from the desktop and their
// references released, without closing them towards the page.
DesktopNotifications::~DesktopNotifications() {
  g_signal_handler_disconnect(context_, initialize_handler_);
  g_action_map_remove_action(G_ACTION_MAP(app_), kActionName);
  g_signal_handlers_disconnect_by_data(action_, this);
  g_object_unref(action_);
  while (!shown_.empty()) forget(shown_.begin()->first, Withdraw::FromDesktop);
}

// The label is stored on the view itself, as a copy freed with it, so the static callbacks can
// tell which window a signal came from. The script runs in every frame at document start, before
// the page's own scripts.
void DesktopNotifications::attach(WebKitWebView* view, const std::string& label) {
  g_object_set_data_full(G_OBJECT(view), kLabelKey, g_strdup(label.c_str()), g_free);
  g_signal_connect(view, "show-notification", G_CALLBACK(on_show), this);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), this);
  const std::string script = notification_permission_script();
  const glib::Handle<WebKitUserScript, webkit_user_script_unref> answer(
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), answer.get());
}

// The set only grows, and an origin already in it returns early, so the permissions are sent again
// only when something was added.
void DesktopNotifications::admit(const std::string& label, std::string_view url) {
  const std::string origin = url_origin(url);
  if (origin.empty() || allowed_origins_.contains(origin)) return;
  if (!any_grant_admits(grants_, label, origin)) return;
  allowed_origins_.insert(origin);
  send_permissions();
}

// The set is shared by all windows, so membership alone does not show that this window's grants
// admit the origin; the grants are asked again for the label.
bool DesktopNotifications::admitted_in(const std::string& label, std::string_view origin) const {
  return !origin.empty() && allowed_origins_.contains(origin) && any_grant_admits(grants_, label, origin);
}

// Sends the whole set each time, with no list of denied origins. The list and its origins stay
// ours and are freed after the call.
void DesktopNotifications::send_permissions() {
  GList* allowed = nullptr;
  for (const auto& origin : allowed_origins_) {
    allowed = g_list_prepend(allowed, webkit_security_origin_new_for_uri((origin + "/").c_str()));
  }
  webkit_web_context_initialize_notification_permissions(context_, allowed, nullptr);
  g_list_free_full(allowed,
                   [](gpointer origin) { webkit_security_origin_unref(static_cast<WebKitSecurityOrigin*>(origin)); });
}

void DesktopNotifications::on_initialize(WebKitWebContext* /*context*/, gpointer data) {
  static_cast<DesktopNotifications*>(data)->send_permissions();
}

gboolean DesktopNotifications::on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  auto* self = static_cast<DesktopNotifications*>(data);
  // An origin that may notify is told so when it asks, as the web platform has pages do before
  // they notify. The request names no origin: the main frame's is the one asking, since WebKit
  // answers a frame of another origin "denied" itself and never asks.
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
    // A view without an address yet has no origin to check, so its request falls through to the
    // denial.
    const char* shown = webkit_web_view_get_uri(view);
    if (shown != nullptr && self->admitted_in(label_of(view), url_origin(shown))) {
      webkit_permission_request_allow(request);
      return TRUE;
    }
  }
  // Whatever else asks is refused, and said so at once, so the page is not left waiting.
  webkit_permission_request_deny(request);
  // One flag serves all windows: only the first denial of any kind is logged, so a page cannot
  // fill the log by asking repeatedly.
  if (!self->permission_denial_logged_) {
    self->permission_denial_logged_ = true;
    log::info(kLogTarget, std::string("Denied a page's request for ") + permission_kind(request) +
                              " (later denials are not logged)");
  }
  return TRUE;
}

// Returning TRUE on every path marks the notification as handled, which keeps WebKit's default
// handler from showing it too.
gboolean DesktopNotifications::on_show(WebKitWebView* view, WebKitNotification* notification, gpointer data) {
  auto* self = static_cast<DesktopNotifications*>(data);
  const std::string label = label_of(view);
  const char* title = webkit_notification_get_title(notification);
  const char* body = webkit_notification_get_body(notification);
  const std::size_t bytes =
      text_bytes(title) + text_bytes(body) + text_bytes(webkit_notification_get_tag(notification));
  // A notification not shown is closed as well: WebKit would hold its text until the page goes.
  switch (self->rates_[label].take(NotificationRate::Clock::now())) {
    case NotificationRate::Verdict::Allowed:
      break;
    case NotificationRate::Verdict::Dropped:
      log::warn(kLogTarget, "Dropping notifications from a window that showed " +
                                std::to_string(kMaxNotificationsPerMinute) + " within a minute");
      webkit_notification_close(notification);
      return TRUE;
    case NotificationRate::Verdict::DroppedAgain:
      webkit_notification_close(notification);
      return TRUE;
  }
  // This has to come before make_room, which would otherwise withdraw every notification of the
  // window and still not find enough space.
  if (bytes > kMaxOpenNotificationBytesPerWindow) {
    self->log_refusal(label, "Dropped a notification whose text is larger than " +
                                 std::to_string(kMaxOpenNotificationBytesPerWindow >> 20) + " MiB");
    webkit_notification_close(notification);
    return TRUE;
  }
  const std::uint64_t id = webkit_notification_get_id(notification);
  // An id shown again replaces its earlier entry. The old one is dropped before room is made, so
  // its bytes are not counted twice, and it is not withdrawn, because sending under the same
  // application id replaces the bubble.
  if (self->shown_.contains(id)) self->forget(id, Withdraw::Nowhere);
  self->make_room(label, bytes);

  const std::string summary = text::cut_utf8(title != nullptr ? title : "", kMaxNotificationTitleBytes);
  const auto note = glib::Object<GNotification>::adopt(g_notification_new(summary.c_str()));
  if (body != nullptr && *body != '\0') {
    g_notification_set_body(note.get(), text::cut_utf8(body, kMaxNotificationBodyBytes).c_str());
  }
  const char* app_id = g_application_get_application_id(self->app_);
  if (app_id != nullptr) {
    const auto icon = glib::Object<GIcon>::adopt(g_themed_icon_new(app_id));
    g_notification_set_icon(note.get(), icon.get());
  }
  g_notification_set_default_action_and_target_value(note.get(), (std::string("app.") + kActionName).c_str(),
                                                     g_variant_new_uint64(id));
  // Label "main" and id 7 give "page-main-7", the name under which forget withdraws it later.
  const std::string note_id = "page-" + label + "-" + std::to_string(id);
  g_application_send_notification(self->app_, note_id.c_str(), note.get());
  // The entry keeps its own reference, which forget releases. The budget counts the page's full
  // text, not the shortened text sent to the desktop.
  self->shown_.emplace(
      id, Shown{label, WEBKIT_NOTIFICATION(g_object_ref(notification)), note_id, bytes, ++self->shown_count_});
  g_signal_connect(notification, "closed", G_CALLBACK(on_closed), self);
  return TRUE;
}

// Each round counts the window's entries afresh and removes the one with the lowest order, as the
// map is sorted by id and not by time. With ten open, one goes and nine leave room. With two of 10
// MiB open and 15 MiB to come, 35 exceeds 32, so the older goes and 25 fits.
void DesktopNotifications::make_room(const std::string& label, std::size_t bytes) {
  for (;;) {
    std::size_t count = 0;
    std::size_t held = 0;
    const Shown* oldest = nullptr;
    std::uint64_t oldest_id = 0;
    for (const auto& [id, shown] : shown_) {
      if (shown.label != label) continue;
      ++count;
      held += shown.bytes;
      if (oldest == nullptr || shown.order < oldest->order) {
        oldest = &shown;
        oldest_id = id;
      }
    }
    if (oldest == nullptr ||
        (count < kMaxOpenNotificationsPerWindow && held + bytes <= kMaxOpenNotificationBytesPerWindow)) {
      return;
    }
    forget(oldest_id, Withdraw::FromDesktopAndPage);
  }
}

// WebKit has already closed this one, so only the desktop's bubble is left to clear.
void DesktopNotifications::on_closed(WebKitNotification* notification, gpointer data) {
  static_cast<DesktopNotifications*>(data)->forget(webkit_notification_get_id(notification), Withdraw::FromDesktop);
}

// The entry is moved out and erased before anything outside is called, so a nested call for the
// same id finds nothing. Our reference is released last, since the steps before it still use the
// notification.
void DesktopNotifications::forget(std::uint64_t id, Withdraw withdraw) {
  const auto found = shown_.find(id);
  if (found == shown_.end()) return;
  Shown shown = std::move(found->second);
  shown_.erase(found);
  if (withdraw != Withdraw::Nowhere) g_application_withdraw_notification(app_, shown.application_id.c_str());
  // Disconnected first: closing it emits "closed", which would come back here.
  g_signal_handlers_disconnect_by_data(shown.notification, this);
  if (withdraw == Withdraw::FromDesktopAndPage) webkit_notification_close(shown.notification);
  g_object_unref(shown.notification);
}

void DesktopNotifications::log_refusal(const std::string& label, const std::string& what) {
  switch (refusal_logs_[label].count(RefusalLog::Clock::now())) {
    case RefusalLog::Verdict::Log:
      return log::warn(kLogTarget, what);
    case RefusalLog::Verdict::LogQuietFromNow:
      // This line replaces the refusal's own text, as the last one before the quiet period.
      return log::warn(kLogTarget, "Dropping more notifications of this window without logging them for a minute");
    case RefusalLog::Verdict::Quiet:
      return;
  }
}

void DesktopNotifications::on_activate(GSimpleAction* /*action*/, GVariant* parameter, gpointer data) {
  auto* self = static_cast<DesktopNotifications*>(data);
  const std::uint64_t id = g_variant_get_uint64(parameter);
  const auto found = self->shown_.find(id);
  if (found == self->shown_.end()) return;  // closed by its page meanwhile
  // Label and notification are held separately from the entry, because presenting the window runs
  // outside code that may lead to the entry being erased.
  const std::string label = found->second.label;
  auto* notification = WEBKIT_NOTIFICATION(g_object_ref(found->second.notification));
  // An exception must not unwind through GLib's C frames. The click still reaches the page when
  // the window could not be shown.
  try {
    if (self->present_window_) self->present_window_(label);
  } catch (const std::exception& e) {
    log::warn(kLogTarget, std::string("Could not show the window of a notification: ") + e.what());
  }
  webkit_notification_clicked(notification);
  g_object_unref(notification);
}

}  // namespace tidewell_desktop::shell::gtk
