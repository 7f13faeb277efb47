// The application's fixed description, compiled in: identity, its one window, bundle icons,
// built-in content and the command grant.
#pragma once

#include "shell/manifest.hpp"

namespace tidewell_desktop {

inline constexpr const char* kApplicationIdentifier = "com.tidewell.desktop";
// The main window's first page, in the built-in content.
inline constexpr const char* kSplashPage = "index.html";

// Builds the manifest. Deep-stack work in some shells, so callers run it on a large stack.
[[nodiscard]] shell::Manifest build_manifest();

}  // namespace tidewell_desktop
