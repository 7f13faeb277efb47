// A page asked for that neither commits nor fails is loaded again. WebKit has been seen to drop
// a first navigation silently on a starved machine (no request ever reached the server), and a
// window left on it would stay blank while the agent answers every health check.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <string>

namespace tidewell_desktop::shell::gtk {

// How long a requested web page may go without committing before it is asked for again, and
// how many times in a row.
inline constexpr std::chrono::seconds kStalledLoadLimit{15};
inline constexpr int kStalledLoadRetries = 3;

// Watches the view's main-frame loads. A page asked for kStalledLoadRetries times again that
// still neither committed nor failed is given up: its load is stopped and `gave_up` runs with
// its address. UI thread.
void watch_stalled_loads(WebKitWebView* view, std::function<void(const std::string& uri)> gave_up);

// The view was asked to load `uri`: from now on it must commit or fail within the limit.
// Addresses other than web ones are not watched. UI thread.
void expect_page(WebKitWebView* view, const std::string& uri);

}  // namespace tidewell_desktop::shell::gtk
