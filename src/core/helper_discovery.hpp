// Finds the product's command-line helper `tidewell`.
#pragma once

#include <filesystem>
#include <optional>

#include "core/system_paths.hpp"

namespace tidewell_desktop {

// The first of the layer's candidates (see SystemPaths) that names a regular file (links
// followed), made absolute against the working folder; may run `which`. Blocks.
[[nodiscard]] std::optional<std::filesystem::path> find_tidewell_cli(const SystemPaths& paths);

}  // namespace tidewell_desktop
