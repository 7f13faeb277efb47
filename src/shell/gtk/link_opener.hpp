// Hands web links to the system's default handler (browser, mail program, telephony), at most
// at the rate `LinkRate` allows per window.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace tidewell_desktop::shell::gtk {

// True for absolute http, https, mailto and tel addresses: the only ones handed to the system.
[[nodiscard]] bool is_externally_openable(std::string_view uri);

// Counts one link against the window of `view`; false (and one log line per run of refusals)
// once its burst is spent. UI thread.
[[nodiscard]] bool take_link_slot(WebKitWebView* view);

// Opens `uri` with the default handler without blocking the caller; other schemes are
// ignored. UI thread.
void open_externally(const std::string& uri);

// A request for a new window (a link with target "_blank", `window.open`, a link the bridge
// took over): opened with the default handler only when WebKit reports a user gesture and the
// window has a link to spare. The webview itself never opens a second window. UI thread.
void open_new_window_request(WebKitWebView* view, WebKitNavigationAction* action);

}  // namespace tidewell_desktop::shell::gtk
