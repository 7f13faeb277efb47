// Loopback never goes through a proxy. The agent's page is served on localhost, and a proxy
// that answered for it would get the page's origin and with it the command grant. Whatever
// names the proxy (environment, the desktop's settings, a PAC script through the system's
// resolver), every request WebKit's network process makes to a loopback host goes direct,
// decided per request: fixed settings ignore every loopback spelling (kLoopbackHosts), and
// where only the system's resolver knows (a PAC script, libproxy), our resolver module answers
// for loopback before it (loopback_direct_resolver.hpp). Every other address keeps the proxy
// the system would use.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tidewell_desktop::shell::gtk {

struct ProxyPlan {
  std::string default_proxy;                                 // for schemes without their own; may be empty
  std::vector<std::pair<std::string, std::string>> schemes;  // (scheme, proxy URI)
  std::vector<std::string> ignore_hosts;                     // kLoopbackHosts, then the source's own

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

// `gio-modules` beside the running executable, where the resolver module is installed.
[[nodiscard]] std::string loopback_direct_module_dir();

// Makes the resolver module of loopback_direct_resolver.hpp in `module_dir` the default proxy
// resolver of this process and of every process it starts, by their environment. Before any
// thread that reads the environment runs, and before WebKit starts its network process. False
// (and the environment untouched) when the module is not there.
[[nodiscard]] bool use_loopback_direct_resolver(const std::string& module_dir);

// Whether the default proxy resolver of this process is that module's, so the network process
// (started with the same environment) has it too.
[[nodiscard]] bool loopback_direct_resolver_in_use();

// Gives the context's network session proxy settings under which loopback goes direct, and
// keeps them so when the desktop's settings change: fixed settings for the environment's
// proxies and the desktop's own choices; the system's resolver, behind the module, where only
// it knows; everything direct where the module is missing. UI thread.
void keep_loopback_direct(WebKitWebContext* context);

// http and https addresses: what goes through the network session.
[[nodiscard]] bool is_web_address(const std::string& uri);

}  // namespace tidewell_desktop::shell::gtk
