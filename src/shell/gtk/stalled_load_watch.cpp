#include "shell/gtk/stalled_load_watch.hpp"

#include <glib.h>

#include "core/log.hpp"
#include "shell/gtk/local_port_rules.hpp"
#include "shell/gtk/network_proxy.hpp"
#include "shell/gtk/own_loads.hpp"

namespace tidewell_desktop::shell::gtk {
namespace {

constexpr std::string_view kLogTarget = "tidewell_desktop::shell";
constexpr const char* kWatchKey = "tidewell-stalled-load-watch";

struct Watch {
  WebKitWebView* view = nullptr;  // owns this watch
  std::function<void(const std::string&)> gave_up;
  std::string uri;  // the page expected, empty when nothing is
  guint timer = 0;
  int retries = 0;

  void disarm() {
    if (timer != 0) g_source_remove(timer);
    timer = 0;
    uri.clear();
  }
  ~Watch() { disarm(); }
  Watch() = default;
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  Watch(Watch&&) = delete;
  Watch& operator=(Watch&&) = delete;
};

Watch* watch_of(WebKitWebView* view) { return static_cast<Watch*>(g_object_get_data(G_OBJECT(view), kWatchKey)); }

void arm(Watch& watch);

gboolean on_timer(gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  watch->timer = 0;
  try {
    if (watch->retries >= kStalledLoadRetries) {
      log::warn(kLogTarget, "The page at " + watch->uri + " still did not load; giving up on it");
      const std::string uri = std::move(watch->uri);
      watch->uri.clear();
      // Left running, the load would keep the window's address on a page that never comes.
      webkit_web_view_stop_loading(watch->view);
      if (watch->gave_up) watch->gave_up(uri);
      return G_SOURCE_REMOVE;
    }
    ++watch->retries;
    log::warn(kLogTarget, "The page at " + watch->uri + " did not load within " +
                              std::to_string(kStalledLoadLimit.count()) + " s; asking for it again");
    const std::string uri = watch->uri;
    arm(*watch);
    leaving_for_own_load(watch->view);  // the page still shown was asked the first time
    load_when_network_rules_ready(watch->view, uri);
  } catch (...) {  // nothing may leave a GLib callback
  }
  return G_SOURCE_REMOVE;
}

void arm(Watch& watch) {
  if (watch.timer != 0) g_source_remove(watch.timer);
  watch.timer = g_timeout_add_seconds(static_cast<guint>(kStalledLoadLimit.count()), on_timer, &watch);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer /*unused*/) {
  auto* watch = watch_of(view);
  if (watch == nullptr || watch->uri.empty()) return;
  const char* shown = webkit_web_view_get_uri(view);
  if (event == WEBKIT_LOAD_REDIRECTED && shown != nullptr) {
    watch->uri = shown;  // the page expected is now where it was sent
  } else if (event == WEBKIT_LOAD_COMMITTED && shown != nullptr && watch->uri == shown) {
    watch->disarm();
  }
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent /*event*/, const gchar* failing_uri, GError* error,
                        gpointer /*unused*/) {
  // A failure is an answer (the agent is down, say): what to do then is the health monitor's. A
  // cancelled load is none: a newer load replaced it, or the network session cancelled it.
  auto* watch = watch_of(view);
  if (watch == nullptr || failing_uri == nullptr || watch->uri != failing_uri) return FALSE;
  if (!g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) watch->disarm();
  return FALSE;
}

}  // namespace

void watch_stalled_loads(WebKitWebView* view, std::function<void(const std::string& uri)> gave_up) {
  auto* watch = new Watch();
  watch->view = view;
  watch->gave_up = std::move(gave_up);
  g_object_set_data_full(G_OBJECT(view), kWatchKey, watch, [](gpointer data) { delete static_cast<Watch*>(data); });
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
}

void expect_page(WebKitWebView* view, const std::string& uri) {
  auto* watch = watch_of(view);
  if (watch == nullptr) return;
  watch->disarm();
  watch->retries = 0;
  if (!is_web_address(uri)) return;
  watch->uri = uri;
  arm(*watch);
}

}  // namespace tidewell_desktop::shell::gtk
