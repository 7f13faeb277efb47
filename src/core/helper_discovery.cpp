// Placeholder until helper discovery lands.
#include "core/helper_discovery.hpp"

namespace tidewell_desktop {

std::optional<std::filesystem::path> find_tidewell_cli(const SystemPaths&) { return std::nullopt; }

}  // namespace tidewell_desktop
