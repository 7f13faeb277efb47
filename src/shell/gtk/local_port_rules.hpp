// The agent page's requests stay on its own loopback port. Cookies are scoped by host, not by
// port, so an image, a frame or a fetch from the agent page to `localhost:<another port>` would
// hand the agent's cookie to whatever listens there (any local user's server), and would let a
// foreign frame in the page reach the machine's other local services. WebKit's content rules
// (content blockers, compiled once per run) refuse every request of the window's pages to a
// loopback host, in every spelling a URL can carry, unless it goes to one of the application's
// own ports. The main frame's own navigations elsewhere are the navigation rule's.
//
// The rules compile asynchronously; until they are in place a window holds back its web loads,
// so no page runs without them.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tidewell_desktop::shell::gtk {

// The content rules (WebKit's JSON content-blocker format) refusing loopback requests except to
// `ports`, the application's own. Pure.
[[nodiscard]] std::string local_port_rules_json(const std::vector<std::uint16_t>& ports);

// The loopback ports of `addresses` (http and https addresses only; a missing port is the
// scheme's default). Pure.
[[nodiscard]] std::vector<std::uint16_t> loopback_ports_of(const std::vector<std::string>& addresses);

// Starts compiling the rules for `ports` into `store_dir`, for the views of `context`. With no
// ports nothing is refused and nothing waits. UI thread.
void refuse_other_local_ports(WebKitWebContext* context, const std::vector<std::uint16_t>& ports,
                              const std::filesystem::path& store_dir);

// Gives `view` the context's rules, now or once they are compiled. UI thread.
void keep_requests_on_local_ports(WebKitWebView* view);

// Loads `uri` in `view`, holding a web address back until the view has its rules. A later load
// of the same view replaces a held one; other addresses (the built-in pages, about:blank) load
// at once. UI thread.
void load_when_network_rules_ready(WebKitWebView* view, const std::string& uri);

// The web address a view holds back for its rules, or nothing.
[[nodiscard]] std::optional<std::string> held_back_load(WebKitWebView* view);

}  // namespace tidewell_desktop::shell::gtk
