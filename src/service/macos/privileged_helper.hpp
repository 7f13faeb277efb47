// The helper's two administrator runs on macOS: one shell command through `osascript`'s
// `do shell script ... with administrator privileges`, the helper path as one single-quoted word.
#pragma once

#include <filesystem>

#include "core/system_paths.hpp"
#include "service/macos/launchd.hpp"

namespace tidewell_desktop::platform::macos_layer {

// "<helper> service install [--channel-api-url <url>]" with the install prompt, then the service
// detection once: true only when the daemon is there afterwards. Blocks.
[[nodiscard]] bool elevated_service_install(const std::filesystem::path& helper, const SystemPaths& paths,
                                            const LaunchdPlaces& launchd);

// "<helper> uninstall --yes" with the uninstall prompt; true when it succeeded. Blocks.
[[nodiscard]] bool run_privileged_helper_uninstall(const std::filesystem::path& helper);

}  // namespace tidewell_desktop::platform::macos_layer
