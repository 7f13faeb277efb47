// What both layers' service install shares: the consent question and which helper is the
// application's own.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/system_paths.hpp"

namespace tidewell_desktop {

inline constexpr std::string_view kInstallConsentQuestion =
    "Tidewell runs a background service so transfers keep working before login and for every user on this "
    "machine. Install it now? (administrator password required)";

// The application carries its own helper next to its executable or in "bin" beside it; only
// that helper is given the channel option. Folders are compared component by component.
[[nodiscard]] bool helper_is_the_applications_own(const std::filesystem::path& helper, const SystemPaths& paths);

}  // namespace tidewell_desktop
