// Loopback never goes through a proxy. The agent's page is served on localhost, and a proxy
// that answered for it would get the page's origin and with it the command grant. A proxy
// from the environment stays in use for every other address.
#pragma once

#include <webkit2/webkit2.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tidewell_desktop::shell::gtk {

// Hosts that are always reached directly, in GLib's ignore-host syntax.
inline constexpr std::array<std::string_view, 3> kLoopbackHosts = {"localhost", "127.0.0.0/8", "::1"};

struct ProxyPlan {
  std::string default_proxy;                                 // for schemes without their own; may be empty
  std::vector<std::pair<std::string, std::string>> schemes;  // (scheme, proxy URI)
  std::vector<std::string> ignore_hosts;                     // the loopback hosts, then no_proxy's entries
};

// The proxies that the environment names (`http_proxy`, `https_proxy`, `all_proxy`, either
// case, lower case first; `no_proxy` for more direct hosts), with loopback kept direct.
// Nothing when the environment names no proxy. Pure.
[[nodiscard]] std::optional<ProxyPlan> proxy_plan_from_environment(
    const std::function<const char*(const char*)>& variable);

// Applies the environment's plan to the context's network session. UI thread.
void keep_loopback_direct(WebKitWebContext* context);

}  // namespace tidewell_desktop::shell::gtk
