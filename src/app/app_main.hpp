// The program from its command line to its exit status, around a given manifest.
#pragma once

#include <span>

#include "app/shell_start.hpp"

namespace tidewell_desktop {

// Installs the log, settles the start-up values and runs the window shell built from
// `make_manifest`; returns the process's exit status.
[[nodiscard]] int app_main(std::span<const char* const> args, ManifestFactory make_manifest);

}  // namespace tidewell_desktop
