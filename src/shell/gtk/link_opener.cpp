#include "shell/gtk/link_opener.hpp"

#include <gio/gio.h>

#include <array>

#include "core/callback_guard.hpp"
#include "core/log.hpp"
#include "gtk_common/glib_handle.hpp"
#include "shell/link_rate.hpp"
#include "shell/mailto_filter.hpp"

namespace tidewell_desktop::shell::gtk {
namespace {

constexpr std::string_view kLogTarget = "tidewell_desktop::shell::links";
constexpr const char* kRateKey = "tidewell-link-rate";

}  // namespace

bool is_externally_openable(std::string_view uri) {
  const std::string text(uri);
  glib::Error error;
  const glib::Uri parsed(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, error.out()));
  if (!parsed) return false;
  // g_uri_get_scheme is lower-case already.
  const std::string scheme = g_uri_get_scheme(parsed.get());
  constexpr std::array<std::string_view, 4> kAllowed = {"http", "https", "mailto", "tel"};
  for (const auto allowed : kAllowed) {
    if (scheme == allowed) return true;
  }
  return false;
}

bool take_link_slot(WebKitWebView* view) {
  g_return_val_if_fail(g_main_context_is_owner(g_main_context_default()), false);
  // One budget per webview, and a window has one webview: it lives and goes with the view.
  auto* rate = static_cast<LinkRate*>(g_object_get_data(G_OBJECT(view), kRateKey));
  if (rate == nullptr) {
    rate = new LinkRate();
    g_object_set_data_full(G_OBJECT(view), kRateKey, rate, [](gpointer data) { delete static_cast<LinkRate*>(data); });
  }
  switch (rate->take(LinkRate::Clock::now())) {
    case LinkRate::Verdict::Allowed:
      return true;
    case LinkRate::Verdict::Refused:
      log::warn(kLogTarget, "Refused links from a window that opened " + std::to_string(kMaxLinkBurstPerWindow) +
                                " in quick succession; one more every " + std::to_string(kLinkRefillInterval.count()) +
                                " s");
      return false;
    case LinkRate::Verdict::RefusedAgain:
      return false;
  }
  return false;
}

void open_new_window_request(WebKitWebView* view, WebKitNavigationAction* action) {
  // A script without a person behind it (a load-time a.click(), a timer) opens nothing.
  if (webkit_navigation_action_is_user_gesture(action) == FALSE) return;
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri == nullptr || !is_externally_openable(uri)) return;
  if (!take_link_slot(view)) return;
  open_externally(uri);
}

void open_externally(const std::string& uri) {
  if (!is_externally_openable(uri)) return;
  const std::string target = filtered_mailto(uri);
  // The async form never blocks the UI thread on a slow handler lookup or launch.
  g_app_info_launch_default_for_uri_async(
      target.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        guarded("An opened link's outcome", [&] {
          glib::Error error;
          if (!g_app_info_launch_default_for_uri_finish(result, error.out())) {
            // The address stays out of the log: links may carry tokens.
            log::warn(kLogTarget, "Failed to open a link with the default handler: " + glib::error_text(error));
          }
        });
      },
      nullptr);
}

}  // namespace tidewell_desktop::shell::gtk
