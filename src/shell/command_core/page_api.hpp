// The page-facing namespaces of window.__TIDEWELL__ (app, event, window, webview, opener,
// path, resources, image, menu, tray): a script function that receives the API object and
// its `invoke` and adds them. Backend-neutral; compiled in from scripts/page_api_groups.js.
#pragma once

#include <string_view>

namespace tidewell_desktop::shell::command_core {

// A JavaScript function expression: (function (api, invoke) { ... }).
[[nodiscard]] std::string_view page_api_groups_script();

}  // namespace tidewell_desktop::shell::command_core
