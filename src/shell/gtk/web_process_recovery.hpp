// A webview whose web content process dies would stay blank. This brings it back: the page it
// showed is loaded again (WebKit starts a new process for it), or `fallback_uri` when it had
// none yet. Repeated crashes are retried at most once per few seconds. `before_reload` runs
// just before each such load is requested. UI thread.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace tidewell_desktop::shell::gtk {

void reload_after_web_process_crashes(WebKitWebView* view, std::string fallback_uri,
                                      std::function<void()> before_reload = {});

}  // namespace tidewell_desktop::shell::gtk
