// Keeps a window's main frame on its own origins: the built-in content and the addresses the
// native side itself loaded (the agent's web interface). A page that moves the main frame
// elsewhere (a link without target, `top.location` from a frame, a redirect) is stopped
// before the new page commits; http and https addresses go to the system's browser under the
// link rules (a person's gesture and the window's link budget), anything else is refused and
// logged. An address loaded in place with no response (about:blank) is only seen once shown:
// the window goes back to its own page then.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace tidewell_desktop::shell::gtk {

// The serialised origin of an absolute URL ("http://localhost:9090"); empty for URLs without
// a tuple origin (about:, data:, blob:, file:, unparsable ones).
[[nodiscard]] std::string url_origin(std::string_view url);

// Installs the policy on `view`. UI thread.
void keep_main_frame_on_own_origins(WebKitWebView* view);

// Admits the origin of `url`, which the native side is about to load. UI thread.
void admit_main_frame_origin(WebKitWebView* view, std::string_view url);

}  // namespace tidewell_desktop::shell::gtk
