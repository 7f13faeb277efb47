/*
 * Blocks requests to loopback hosts through WebKit content rules, with exceptions for the
 * application's own ports, and holds web loads back until the rules are compiled.
 * refuse_other_local_ports attaches a Rules object to the web context and starts the compile.
 * Views that come meanwhile queue in it, and on_compiled gives each one the filter and then starts
 * its held load. The shared state is object data on the context and on the views, used on the UI
 * thread without locks. refuse_other_local_ports has to run first: a view whose context has no
 * Rules loads at once and gets no filter.
 */
#include "shell/gtk/local_port_rules.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/callback_guard.hpp"
#include "core/log.hpp"
#include "gtk_common/glib_handle.hpp"
#include "shell/gtk/loopback_address.hpp"
#include "shell/gtk/network_proxy.hpp"

namespace tidewell_desktop::shell::gtk {
namespace {

constexpr std::string_view kLogTarget = "tidewell_desktop::shell";
// Set on the web context, which owns the Rules under it; the held-load key is set on a view, which
// owns a copy of the address.
constexpr const char* kRulesKey = "tidewell-local-port-rules";
constexpr const char* kHeldLoadKey = "tidewell-held-load";
constexpr const char* kRulesIdentifier = "tidewell-local-ports";

// kLoopbackHosts as URL filters (WebKit's regular-expression subset: no alternation), matched
// against addresses as WebKit writes them: names in lower case, IPv4 in dotted decimal, IPv6 in
// brackets in its shortest hexadecimal form (::ffff:127.0.0.1 is [::ffff:7f00:1]).
constexpr std::array<std::string_view, 10> kUrlHosts = {
    R"(([^/:@]*\.)?localhost\.?)",
    R"(([^/:@]*\.)?localhost\.localdomain\.?)",
    R"(127\.[0-9]+\.[0-9]+\.[0-9]+)",
    R"(0\.0\.0\.0)",
    R"(\[::1\])",
    R"(\[::\])",
    R"(\[::ffff:7f[0-9a-f][0-9a-f]:[0-9a-f]+\])",
    R"(\[::ffff:127\.[0-9.]+\])",
    R"(\[::ffff:0:0\])",
    R"(\[::ffff:0\.0\.0\.0\])",
};
// Credentials before the host ("user:password@").
constexpr std::string_view kUserInfo = "([^/]*@)?";

struct Scheme {
  std::string_view name;
  std::uint16_t default_port;
};
// The default ports matter because WebKit leaves them out of an address, so a filter for them must
// not expect a port.
constexpr std::array<Scheme, 4> kSchemes = {{{"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}}};

// The doubled braces make JSON objects; a single pair of two strings would become an array.
nlohmann::json rule(const std::string& filter, const char* action) {
  return {{"trigger", {{"url-filter", filter}}}, {"action", {{"type", action}}}};
}

// Rules for one compiled set, shared by the context's views.
struct Rules {
  glib::Object<WebKitUserContentFilterStore> store;
  glib::Handle<WebKitUserContentFilter, webkit_user_content_filter_unref> filter;
  glib::Object<GCancellable> cancellable = glib::Object<GCancellable>::adopt(g_cancellable_new());
  bool ready = false;
  // Each GWeakRef has its own allocation because GLib keeps its address, which must not change
  // when the vector grows.
  std::vector<std::unique_ptr<GWeakRef>> views;  // waiting for the filter

  Rules() = default;
  // Cancelling makes a pending save finish with G_IO_ERROR_CANCELLED, which tells on_compiled not
  // to touch this object. The weak references are cleared before their memory goes, as GLib would
  // otherwise write to it when a view dies.
  ~Rules() {
    g_cancellable_cancel(cancellable.get());
    for (auto& view : views) g_weak_ref_clear(view.get());
  }
  Rules(const Rules&) = delete;
  Rules& operator=(const Rules&) = delete;
  Rules(Rules&&) = delete;
  Rules& operator=(Rules&&) = delete;
};

// Null when the context was given no ports to keep to; callers then neither filter nor wait.
Rules* rules_of(WebKitWebView* view) {
  return static_cast<Rules*>(g_object_get_data(G_OBJECT(webkit_web_view_get_context(view)), kRulesKey));
}

// Queues a view once, though both public entry points may ask for it; a second entry would add the
// filter twice. g_weak_ref_get returns a strong reference, dropped at once because only the
// address is compared.
void wait_with(Rules& rules, WebKitWebView* view) {
  for (auto& waiting : rules.views) {
    auto* known = g_weak_ref_get(waiting.get());
    if (known != nullptr) g_object_unref(known);
    if (known == view) return;
  }
  auto ref = std::make_unique<GWeakRef>();
  g_weak_ref_init(ref.get(), view);
  rules.views.push_back(std::move(ref));
}

void give_filter(const Rules& rules, WebKitWebView* view) {
  if (!rules.filter) return;
  webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(view), rules.filter.get());
}

// Copies the address before clearing the key, since clearing frees the held string.
void release(WebKitWebView* view) {
  const auto* held = static_cast<const gchar*>(g_object_get_data(G_OBJECT(view), kHeldLoadKey));
  if (held == nullptr) return;
  const std::string uri(held);
  g_object_set_data(G_OBJECT(view), kHeldLoadKey, nullptr);
  webkit_web_view_load_uri(view, uri.c_str());
}

void on_compiled(GObject* source, GAsyncResult* result, gpointer data) {
  guarded("The compiled local-port rules", [&] {
    glib::Error error;
    glib::Handle<WebKitUserContentFilter, webkit_user_content_filter_unref> filter(
        webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result, error.out()));
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // `data` may be gone
    auto* rules = static_cast<Rules*>(data);
    if (!filter) {
      // Pages then reach the other local ports as a browser's would (the window's pages are
      // still held to the agent's origin): better than a window that never loads.
      log::error(kLogTarget, "Could not compile the rules that keep pages on the application's own local port: " +
                                 glib::error_text(error));
    }
    rules->filter = std::move(filter);
    // Set after a failed compile as well, so that later loads are not held for a filter that will
    // not come.
    rules->ready = true;
    auto views = std::move(rules->views);
    rules->views.clear();
    for (auto& ref : views) {
      // The strong reference keeps the view alive through the filter and the load, until the unref
      // below.
      auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(ref.get()));
      g_weak_ref_clear(ref.get());
      if (view == nullptr) continue;
      // The filter goes in before the held load starts, or the page's first requests would escape
      // it.
      give_filter(*rules, view);
      release(view);
      g_object_unref(view);
    }
  });
}

}  // namespace

// Order carries the meaning: "ignore-previous-rules" lifts only rules that stand before it. The 10
// hosts give 20 block rules, and each port adds 40 exceptions, one for each host and scheme.
std::string local_port_rules_json(const std::vector<std::uint16_t>& ports) {
  auto rules = nlohmann::json::array();
  for (const auto host : kUrlHosts) {
    for (const char* schemes : {"^https?://", "^wss?://"}) {
      // Matches with any port or none. The closing slash ends the host, so "localhost.example.com"
      // is not caught.
      rules.push_back(rule(std::string(schemes).append(kUserInfo).append(host).append("(:[0-9]+)?/"), "block"));
    }
  }
  // After every block: the application's own ports are let through again.
  for (const auto port : ports) {
    for (const auto host : kUrlHosts) {
      for (const auto& scheme : kSchemes) {
        std::string filter = std::string("^").append(scheme.name).append("://").append(kUserInfo).append(host);
        // For port 80 the http and ws filters carry no port, while those for https and wss end in
        // ":80/"; port 8080 is written out for all four.
        if (port != scheme.default_port) filter.append(":").append(std::to_string(port));
        rules.push_back(rule(filter.append("/"), "ignore-previous-rules"));
      }
    }
  }
  return rules.dump();
}

std::vector<std::uint16_t> loopback_ports_of(const std::vector<std::string>& addresses) {
  std::vector<std::uint16_t> ports;
  for (const auto& address : addresses) {
    const glib::Uri uri(g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr));
    if (!uri || !is_web_address(address)) continue;
    const char* host = g_uri_get_host(uri.get());
    if (host == nullptr || !is_loopback_host(host)) continue;
    const int given = g_uri_get_port(uri.get());
    const bool https = g_strcmp0(g_uri_get_scheme(uri.get()), "https") == 0;
    const auto port = static_cast<std::uint16_t>(given > 0 ? given : (https ? 443 : 80));
    // Keeps each port once, in order of first appearance, as a repeat would only add another 40
    // rules.
    if (std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
  }
  return ports;
}

void refuse_other_local_ports(WebKitWebContext* context, const std::vector<std::uint16_t>& ports,
                              const std::filesystem::path& store_dir) {
  g_return_if_fail(g_main_context_is_owner(g_main_context_default()));
  if (ports.empty()) return;
  auto* rules = new Rules();
  // The context owns the Rules and deletes them with itself, which also cancels a compile still
  // running.
  g_object_set_data_full(G_OBJECT(context), kRulesKey, rules, [](gpointer data) { delete static_cast<Rules*>(data); });
  std::error_code error;
  std::filesystem::create_directories(store_dir, error);
  rules->store = glib::Object<WebKitUserContentFilterStore>::adopt(
      webkit_user_content_filter_store_new(store_dir.string().c_str()));
  const std::string json = local_port_rules_json(ports);
  // g_bytes_new copies the text, so `json` may go while the save is still running.
  const glib::Bytes source(g_bytes_new(json.data(), json.size()));
  webkit_user_content_filter_store_save(rules->store.get(), kRulesIdentifier, source.get(), rules->cancellable.get(),
                                        on_compiled, rules);
}

void keep_requests_on_local_ports(WebKitWebView* view) {
  g_return_if_fail(g_main_context_is_owner(g_main_context_default()));
  auto* rules = rules_of(view);
  if (rules == nullptr) return;
  if (rules->ready) {
    give_filter(*rules, view);
    return;
  }
  wait_with(*rules, view);
}

void load_when_network_rules_ready(WebKitWebView* view, const std::string& uri) {
  g_return_if_fail(g_main_context_is_owner(g_main_context_default()));
  // Drops an earlier held address first, so it cannot load later over this one, even when this one
  // loads at once.
  g_object_set_data(G_OBJECT(view), kHeldLoadKey, nullptr);
  auto* rules = rules_of(view);
  if (rules == nullptr || rules->ready || !is_web_address(uri)) {
    webkit_web_view_load_uri(view, uri.c_str());
    return;
  }
  // Queued here too, because only queued views have their held load released by on_compiled.
  wait_with(*rules, view);
  g_object_set_data_full(G_OBJECT(view), kHeldLoadKey, g_strdup(uri.c_str()), g_free);
}

// Returns a copy, as the held string is freed once the load is released or replaced.
std::optional<std::string> held_back_load(WebKitWebView* view) {
  const auto* held = static_cast<const gchar*>(g_object_get_data(G_OBJECT(view), kHeldLoadKey));
  if (held == nullptr) return std::nullopt;
  return std::string(held);
}

}  // namespace tidewell_desktop::shell::gtk
