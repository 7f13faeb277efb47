#pragma once

#include <filesystem>

#include "core/result.hpp"

namespace tidewell_desktop {

// Starts `<helper> service run` as a child that is never waited on by the caller
// (it is reaped in the background). The error is the system's text with " (os error N)".
[[nodiscard]] Result<void> spawn_supervisor(const std::filesystem::path& helper);

}  // namespace tidewell_desktop
