/*
 * Turns the proxy variables of the environment into a plan and gives it to WebKit with the
 * loopback hosts on the bypass list. The planning half gets its variable lookup as a function and
 * changes nothing outside itself; keep_loopback_direct passes g_getenv and applies the result.
 * Without a plan, WebKit's proxy settings are left untouched.
 */
#include "shell/gtk/network_proxy.hpp"

#include <glib.h>

#include "core/log.hpp"

namespace tidewell_desktop::shell::gtk {
namespace {

constexpr std::string_view kLogTarget = "tidewell_desktop::shell";

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  // Blank text has no first character to keep, and substr with npos would throw.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

// The first of the lower- and upper-case names that is set and not blank.
std::string first_set(const std::function<const char*(const char*)>& variable, const std::string& lower) {
  std::string upper = lower;
  for (auto& c : upper) c = static_cast<char>(g_ascii_toupper(c));
  // A blank value does not hide the other name: http_proxy=" " with HTTP_PROXY="proxy:3128" gives
  // "proxy:3128".
  for (const auto& name : {lower, upper}) {
    const char* value = variable(name.c_str());
    if (value != nullptr && !trimmed(value).empty()) return trimmed(value);
  }
  return {};
}

// "proxy:3128" as curl and others read it: an http proxy.
std::string as_uri(const std::string& proxy) {
  // A value that names its scheme, such as a socks5 one, passes through unchanged.
  return proxy.find("://") == std::string::npos ? "http://" + proxy : proxy;
}

}  // namespace

std::optional<ProxyPlan> proxy_plan_from_environment(const std::function<const char*(const char*)>& variable) {
  const auto http = first_set(variable, "http_proxy");
  const auto https = first_set(variable, "https_proxy");
  const auto all = first_set(variable, "all_proxy");
  if (http.empty() && https.empty() && all.empty()) return std::nullopt;
  ProxyPlan plan;
  if (!all.empty()) plan.default_proxy = as_uri(all);
  if (!http.empty()) plan.schemes.emplace_back("http", as_uri(http));
  if (!https.empty()) plan.schemes.emplace_back("https", as_uri(https));
  plan.ignore_hosts.assign(kLoopbackHosts.begin(), kLoopbackHosts.end());
  const auto no_proxy = first_set(variable, "no_proxy");
  std::string_view rest = no_proxy;
  // rest is a view into no_proxy, which must outlive the loop. For "a, ,b" the entries are "a", a
  // blank that is skipped, and "b"; with no comma left, rest becomes empty and the loop ends.
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    auto entry = trimmed(rest.substr(0, comma));
    // "*" would mean no proxy at all; GLib's ignore list has no such entry.
    if (entry == "*") return std::nullopt;
    if (!entry.empty()) plan.ignore_hosts.push_back(std::move(entry));
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
  }
  return plan;
}

void keep_loopback_direct(WebKitWebContext* context) {
  g_return_if_fail(g_main_context_is_owner(g_main_context_default()));
  const auto plan = proxy_plan_from_environment([](const char* name) { return g_getenv(name); });
  // Without a proxy in the environment WebKit asks the system's resolver, which keeps
  // loopback direct in its own defaults.
  if (!plan) return;
  // The array borrows its strings from plan, so plan must stay alive and unchanged until the
  // settings are built. The closing null marks its end for WebKit.
  std::vector<const gchar*> ignore;
  for (const auto& host : plan->ignore_hosts) ignore.push_back(host.c_str());
  ignore.push_back(nullptr);
  // A null default leaves schemes without an entry of their own with no proxy.
  WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(
      plan->default_proxy.empty() ? nullptr : plan->default_proxy.c_str(), ignore.data());
  for (const auto& [scheme, proxy] : plan->schemes) {
    webkit_network_proxy_settings_add_proxy_for_scheme(settings, scheme.c_str(), proxy.c_str());
  }
  webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(context),
                                                         WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
  webkit_network_proxy_settings_free(settings);
  log::info(kLogTarget, "Web content uses the environment's proxy; localhost, 127.0.0.0/8 and ::1 go direct");
}

}  // namespace tidewell_desktop::shell::gtk
