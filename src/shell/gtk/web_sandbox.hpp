// WebKit's web content sandbox (bubblewrap). It is turned on only where it can run: WebKit
// aborts every page load when bubblewrap is missing or may not create namespaces, so the
// check runs the same program with the same kind of namespaces first.
#pragma once

#include <webkit2/webkit2.h>

namespace tidewell_desktop::shell::gtk {

// Before the context starts its first web process. UI thread. Logs which way it went.
void enable_web_sandbox_where_supported(WebKitWebContext* context);

}  // namespace tidewell_desktop::shell::gtk
