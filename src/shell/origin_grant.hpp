// Which callers a command grant admits (by window label and by the calling frame's origin), and
// which commands its permissions cover. Pure; the same rules serve any backend.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "shell/manifest.hpp"

namespace tidewell_desktop::shell {

// The origin that frames showing built-in content report.
inline constexpr std::string_view kBuiltinContentOrigin = "tidewell://localhost";

// `pattern` is an origin ("http://localhost:9090") or an origin whose port is "*"
// ("http://localhost:*"), which stands for any port, the scheme's default included.
// `origin` is a serialised origin as a frame reports it ("null" for opaque origins).
[[nodiscard]] bool origin_matches(std::string_view pattern, std::string_view origin);

[[nodiscard]] bool grant_admits(const CapabilityGrant& grant, std::string_view window_label, std::string_view origin);
[[nodiscard]] bool any_grant_admits(const std::vector<CapabilityGrant>& grants, std::string_view window_label,
                                    std::string_view origin);

// The shell commands a permission ("images.default") stands for; empty for an unknown one.
[[nodiscard]] std::span<const std::string_view> permission_commands(std::string_view permission);

// True when one of the grant's permissions lists `command`. A command in no list is never permitted.
[[nodiscard]] bool grant_permits(const CapabilityGrant& grant, std::string_view command);

// True when a grant admits the caller and also permits the command.
[[nodiscard]] bool any_grant_permits(const std::vector<CapabilityGrant>& grants, std::string_view window_label,
                                     std::string_view origin, std::string_view command);

}  // namespace tidewell_desktop::shell
