// Serves the manifest's built-in content from memory under tidewell://localhost/.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>

#include "shell/manifest.hpp"

namespace tidewell_desktop::shell::gtk {

inline constexpr const char* kBuiltinScheme = "tidewell";

// The address a WindowSpec's URL stands for: built-in paths ("index.html") become
// tidewell://localhost/index.html; absolute URLs stay as they are.
[[nodiscard]] std::string resolve_window_url(std::string_view url);

// Registers the scheme on `context`; the assets must outlive it (they are static data).
void register_builtin_content(WebKitWebContext* context, std::shared_ptr<const Manifest> manifest);

}  // namespace tidewell_desktop::shell::gtk
