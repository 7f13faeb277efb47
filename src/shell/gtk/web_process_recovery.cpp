#include "shell/gtk/web_process_recovery.hpp"

#include "core/callback_guard.hpp"
#include "core/log.hpp"
#include "shell/gtk/local_port_rules.hpp"

namespace tidewell_desktop::shell::gtk {
namespace {

constexpr std::string_view kLogTarget = "tidewell_desktop::shell";
// A page that kills its process on every load must not keep the UI thread busy restarting it.
constexpr gint64 kQuickRepeatUs = gint64{10} * G_USEC_PER_SEC;
constexpr guint kRetryDelaySeconds = 5;

struct Recovery {
  WebKitWebView* view;
  std::string fallback_uri;
  std::function<void()> before_reload;
  gint64 last_reload_us = 0;
  guint retry_source = 0;
  // The page shown when the process died: by the time a delayed reload runs, anything that
  // touched the view (a script evaluation) may have given it a new, empty process and no URI.
  std::string crashed_uri{};
};

std::string current_uri(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr ? uri : "";
}

void reload(Recovery& recovery) {
  // A page held back for the window's network rules is the one the window is going to.
  std::string uri = held_back_load(recovery.view).value_or(current_uri(recovery.view));
  if (uri.empty()) uri = recovery.crashed_uri;
  if (uri.empty()) uri = recovery.fallback_uri;
  recovery.last_reload_us = g_get_monotonic_time();
  if (recovery.before_reload) recovery.before_reload();
  load_when_network_rules_ready(recovery.view, uri);
}

gboolean on_retry(gpointer data) {
  return guarded(G_SOURCE_REMOVE, "Reloading after a crash", [&]() -> gboolean {
    auto* recovery = static_cast<Recovery*>(data);
    recovery->retry_source = 0;
    reload(*recovery);
    return G_SOURCE_REMOVE;
  });
}

void on_terminated(WebKitWebView* /*view*/, WebKitWebProcessTerminationReason reason, gpointer data) {
  guarded("The web process's end", [&] {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // asked for by us, not a fault
    auto* recovery = static_cast<Recovery*>(data);
    if (recovery->retry_source != 0) return;  // a reload is already scheduled
    recovery->crashed_uri = current_uri(recovery->view);
    const bool repeat =
        recovery->last_reload_us != 0 && g_get_monotonic_time() - recovery->last_reload_us < kQuickRepeatUs;
    const char* what = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit" : "crashed";
    log::warn(kLogTarget, std::string("Web content process ") + what +
                              (repeat ? "; reloading the page in a few seconds" : "; reloading the page"));
    if (repeat) {
      recovery->retry_source = g_timeout_add_seconds(kRetryDelaySeconds, on_retry, recovery);
    } else {
      reload(*recovery);
    }
  });
}

}  // namespace

void reload_after_web_process_crashes(WebKitWebView* view, std::string fallback_uri,
                                      std::function<void()> before_reload) {
  auto* recovery =
      new Recovery{.view = view, .fallback_uri = std::move(fallback_uri), .before_reload = std::move(before_reload)};
  g_signal_connect_data(
      view, "web-process-terminated", G_CALLBACK(on_terminated), recovery,
      [](gpointer data, GClosure*) {
        guarded("Ending the crash recovery", [&] {
          auto* dead = static_cast<Recovery*>(data);
          if (dead->retry_source != 0) g_source_remove(dead->retry_source);
          delete dead;
        });
      },
      GConnectFlags{});
}

}  // namespace tidewell_desktop::shell::gtk
