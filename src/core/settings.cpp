// Placeholder until settings land.
#include "core/settings.hpp"

namespace tidewell_desktop {

namespace storage {
std::optional<std::filesystem::path> config_path(const SystemPaths&) { return std::nullopt; }
}  // namespace storage

std::optional<std::uint16_t> parse_port_text(std::string_view) { return std::nullopt; }

std::uint16_t read_agent_port(const SystemPaths&) { return kDefaultAgentPort; }

}  // namespace tidewell_desktop
