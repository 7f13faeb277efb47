// What of a mailto: address reaches the mail client. Clients honour more header fields than
// a page should set (attach=, attachment= and the like name local files to send), so only the
// fields that make an ordinary message are kept.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tidewell_desktop::shell {

// Field names compared after percent-decoding, case-insensitively.
inline constexpr std::array<std::string_view, 5> kMailtoFields = {"to", "cc", "bcc", "subject", "body"};

// For a mailto: address (scheme in any case), the same address with only the kMailtoFields
// fields of its query, in their order and spelling, and no fragment; any other address
// unchanged. Pure.
[[nodiscard]] std::string filtered_mailto(std::string_view uri);

}  // namespace tidewell_desktop::shell
