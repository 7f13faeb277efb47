#pragma once

#include <memory>

#include "core/startup_values.hpp"
#include "service/platform_layer.hpp"
#include "shell/manifest.hpp"

namespace tidewell_desktop {

using ManifestFactory = shell::Manifest (*)();

// Builds the window shell from `make_manifest`'s manifest and runs its event loop. Returns 101 when the
// shell cannot be started; once the loop has run, the process ends here with the
// application's exit code, without running static destructors under the task pools'
// threads, which are never joined.
[[nodiscard]] int run_window_shell(StartupValues values, ManifestFactory make_manifest,
                                   std::shared_ptr<platform::PlatformLayer> platform);

}  // namespace tidewell_desktop
