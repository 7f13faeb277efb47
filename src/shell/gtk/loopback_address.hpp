// Which hosts are this machine itself. A proxy or another local user's service must never
// stand in for one of them: the command grant admits `localhost` and `127.0.0.1` pages by
// their origin, and the agent's cookies go to every port of `localhost`.
#pragma once

#include <array>
#include <string_view>

namespace tidewell_desktop::shell::gtk {

// The loopback hosts in every spelling a URL can carry, in GLib's ignore-host syntax (a name
// covers its subdomains; address ranges by prefix). Besides `localhost`, `127.0.0.0/8` and
// `::1`: names with the trailing dot of a fully qualified name, Debian's
// `localhost.localdomain`, IPv4-mapped IPv6 addresses, and the unspecified addresses, which
// Linux connects to the local host.
inline constexpr std::array<std::string_view, 10> kLoopbackHosts = {
    "localhost",   "localhost.",    "localhost.localdomain", "localhost.localdomain.",
    "127.0.0.0/8", "::1",           "::ffff:127.0.0.0/104",  "0.0.0.0",
    "::",          "::ffff:0.0.0.0"};

// Whether `host` (a URL's host: a name, an IPv4 address, an IPv6 address with or without its
// brackets) is one of kLoopbackHosts, compared as GLib compares ignored hosts (names without
// regard to case, addresses by value). Pure.
[[nodiscard]] bool is_loopback_host(std::string_view host);

}  // namespace tidewell_desktop::shell::gtk
