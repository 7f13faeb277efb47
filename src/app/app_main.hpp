// The program from its command line to its exit status, around a given manifest.
#pragma once

#include <memory>
#include <span>

#include "app/shell_start.hpp"
#include "service/platform_layer.hpp"

namespace tidewell_desktop {

// Installs the log, settles the start-up values and runs the window shell built from
// `make_manifest` on the given platform layer; returns the process's exit status.
[[nodiscard]] int app_main(std::span<const char* const> args, ManifestFactory make_manifest,
                           std::shared_ptr<platform::PlatformLayer> platform);

}  // namespace tidewell_desktop
