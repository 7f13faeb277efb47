// Byte payloads cross the bridge as standard base64 text (RFC 4648, padded).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell_desktop::shell::command_core {

[[nodiscard]] std::string base64_encode(const std::vector<std::uint8_t>& bytes);
// nullopt for anything but well-formed padded base64.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace tidewell_desktop::shell::command_core
