// Loopback never goes through a proxy. The agent's page is served on localhost, and a proxy
// that answered for it would get the page's origin and with it the command grant. Whatever
// names the proxy (environment, the desktop's settings, a PAC script through the system's
// resolver), the web context's network session is given explicit settings that keep loopback
// direct; every other address keeps the proxy the system would use.
#pragma once

#include <webkit2/webkit2.h>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tidewell_desktop::shell::gtk {

// How long the first loads wait for the system's resolver to answer the loopback probes; after
// that web content connects directly until the desktop's proxy settings change. (Later changes
// hold nothing back: they are a person's own, and what was loading then may be cancelled.)
inline constexpr std::chrono::seconds kProxySettleCeiling{5};

// Hosts that are always reached directly, in GLib's ignore-host syntax.
inline constexpr std::array<std::string_view, 3> kLoopbackHosts = {"localhost", "127.0.0.0/8", "::1"};

// Addresses asked of the system's resolver when it alone knows the proxy (a PAC script): the
// network session may be left to it only when it sends each of them direct.
inline constexpr std::array<std::string_view, 4> kLoopbackProbes = {"http://localhost/", "http://127.0.0.1/",
                                                                    "http://127.0.0.2/", "http://[::1]/"};

struct ProxyPlan {
  std::string default_proxy;                                 // for schemes without their own; may be empty
  std::vector<std::pair<std::string, std::string>> schemes;  // (scheme, proxy URI)
  std::vector<std::string> ignore_hosts;                     // the loopback hosts, then the source's own

  bool operator==(const ProxyPlan&) const = default;
};

// The proxies that the environment names (`http_proxy`, `https_proxy`, `all_proxy`, either
// case, lower case first; `no_proxy` for more direct hosts), with loopback kept direct.
// `no_proxy=*` is a plan without proxies. Nothing when the environment names no proxy. Pure.
[[nodiscard]] std::optional<ProxyPlan> proxy_plan_from_environment(
    const std::function<const char*(const char*)>& variable);

// The desktop's proxy settings (`org.gnome.system.proxy`) as the system's resolver reads them.
struct DesktopProxySettings {
  std::string mode;  // "none", "manual" or "auto"
  std::string http_host, https_host, socks_host;
  int http_port = 0, https_port = 0, socks_port = 0;
  bool use_same_proxy = false;
  std::vector<std::string> ignore_hosts;
};

// A plan for the desktop's settings, loopback first among the ignored hosts; nothing for the
// automatic mode, whose per-address answers only the system's resolver knows. Pure.
[[nodiscard]] std::optional<ProxyPlan> proxy_plan_from_desktop(const DesktopProxySettings& settings);

// Gives the context's network session settings that keep loopback direct, and keeps them so
// when the desktop's settings change. A proxy script sees whole addresses, ports included, so
// the addresses the application will show are asked about too. UI thread.
void keep_loopback_direct(WebKitWebContext* context, std::vector<std::string> page_addresses = {});

// http and https addresses: what goes through the network session.
[[nodiscard]] bool is_web_address(const std::string& uri);

// Loads `uri` in `view`, holding a web address back until the context's first proxy settings are
// final: WebKit cancels every request in flight when a session's proxy settings change, and the
// first page would be lost without a word. A later load of the same view replaces a held one.
// Other addresses, and views of a context that keeps no proxy settings, load at once. UI thread.
void load_when_proxy_settled(WebKitWebView* view, const std::string& uri);

// The web address a view holds back for the proxy settings, or nothing.
[[nodiscard]] std::optional<std::string> held_back_load(WebKitWebView* view);

}  // namespace tidewell_desktop::shell::gtk
