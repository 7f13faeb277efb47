// Folders only their owner may enter: the web data and cache hold the session cookie and
// whatever the agent's page stores, which no other local user may read.
#pragma once

#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace tidewell_desktop::shell::gtk {

// Creates `folder` (missing parents too) with mode 0700, or gives an existing one mode 0700;
// what it holds loses every group and other permission bit (0644 becomes 0600, 0755 0700).
// Nothing is done through a link, one planted anywhere in the tree included, nor to anything
// on another file system or another user's. An error names the first thing left as it was;
// the rest is done anyway.
[[nodiscard]] Result<void> make_owner_only(const std::filesystem::path& folder);

}  // namespace tidewell_desktop::shell::gtk
