#include "shell/gtk/network_proxy.hpp"

#include <gio/gio.h>
#include <glib.h>

#include <filesystem>

#include "core/callback_guard.hpp"
#include "core/log.hpp"
#include "gtk_common/glib_handle.hpp"
#include "shell/gtk/loopback_address.hpp"
#include "shell/gtk/loopback_direct_resolver.hpp"

namespace tidewell_desktop::shell::gtk {
namespace {

constexpr std::string_view kLogTarget = "tidewell_desktop::shell";
constexpr const char* kKeeperKey = "tidewell-proxy-keeper";
constexpr const char* kDesktopSchema = "org.gnome.system.proxy";
// The system's resolver that reads the desktop's settings; any other reads them its own way
// (or not at all) and is left to decide, behind the module.
constexpr std::string_view kDesktopResolverType = "GProxyResolverGnome";
constexpr const char* kModuleFile = "libtidewell-loopback-direct.so";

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

ProxyPlan direct_plan() {
  ProxyPlan plan;
  plan.ignore_hosts.assign(kLoopbackHosts.begin(), kLoopbackHosts.end());
  return plan;
}

void apply_plan(WebKitWebContext* context, const ProxyPlan& plan) {
  std::vector<const gchar*> ignore;
  for (const auto& host : plan.ignore_hosts) ignore.push_back(host.c_str());
  ignore.push_back(nullptr);
  WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(
      plan.default_proxy.empty() ? nullptr : plan.default_proxy.c_str(), ignore.data());
  for (const auto& [scheme, proxy] : plan.schemes) {
    webkit_network_proxy_settings_add_proxy_for_scheme(settings, scheme.c_str(), proxy.c_str());
  }
  webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(context),
                                                         WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
  webkit_network_proxy_settings_free(settings);
}

std::string settings_string(GSettings* settings, const char* key) {
  glib::String value(g_settings_get_string(settings, key));
  return value ? std::string(value.get()) : std::string();
}

// The resolver that decides where the module does not: the system's own.
std::string system_resolver_type() {
  GProxyResolver* resolver = g_proxy_resolver_get_default();
  if (resolver == nullptr) return {};
  if (G_OBJECT_TYPE_NAME(resolver) == std::string_view(kLoopbackDirectResolverType)) {
    auto* system = static_cast<GObject*>(g_object_get_data(G_OBJECT(resolver), kSystemResolverDataKey));
    return system != nullptr ? G_OBJECT_TYPE_NAME(system) : "";
  }
  return G_OBJECT_TYPE_NAME(resolver);
}

// Watches the desktop's settings for one web context. Lives as long as the context (attached
// to it as object data).
class ProxyKeeper {
 public:
  explicit ProxyKeeper(WebKitWebContext* context) : context_(context) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        source == nullptr ? nullptr : g_settings_schema_source_lookup(source, kDesktopSchema, TRUE);
    if (schema != nullptr) {
      g_settings_schema_unref(schema);
      desktop_ = glib::Object<GSettings>::adopt(g_settings_new(kDesktopSchema));
      // Children report their own changes; the parent's "changed" covers only its keys.
      for (const char* child : {"http", "https", "socks"}) {
        children_.push_back(glib::Object<GSettings>::adopt(g_settings_get_child(desktop_.get(), child)));
      }
      g_signal_connect_swapped(desktop_.get(), "changed", G_CALLBACK(&ProxyKeeper::on_changed), this);
      for (const auto& settings : children_) {
        g_signal_connect_swapped(settings.get(), "changed", G_CALLBACK(&ProxyKeeper::on_changed), this);
      }
    }
  }
  ~ProxyKeeper() {
    if (desktop_) g_signal_handlers_disconnect_by_data(desktop_.get(), this);
    for (const auto& settings : children_) g_signal_handlers_disconnect_by_data(settings.get(), this);
  }
  ProxyKeeper(const ProxyKeeper&) = delete;
  ProxyKeeper& operator=(const ProxyKeeper&) = delete;
  ProxyKeeper(ProxyKeeper&&) = delete;
  ProxyKeeper& operator=(ProxyKeeper&&) = delete;

  void apply() {
    if (auto plan = proxy_plan_from_environment([](const char* name) { return g_getenv(name); })) {
      use_plan(*plan, "Web content uses the environment's proxy settings; loopback goes direct");
      return;
    }
    if (desktop_ && system_resolver_type() == kDesktopResolverType) {
      if (auto plan = proxy_plan_from_desktop(read_desktop())) {
        use_plan(*plan, "Web content uses the desktop's proxy settings; loopback goes direct");
        return;
      }
    }
    // Only the system's resolver knows (a PAC script, libproxy's sources): it decides, except
    // for loopback, where the module answers first. Without the module nothing would stop it
    // from sending loopback through a proxy, so nothing goes through one.
    if (loopback_direct_resolver_in_use()) {
      use_system_resolver();
      return;
    }
    use_plan(direct_plan(),
             "The proxy resolver module is missing, so the system's proxy resolver cannot be kept from "
             "proxying loopback; web content connects directly");
  }

 private:
  [[nodiscard]] DesktopProxySettings read_desktop() const {
    DesktopProxySettings s;
    s.mode = settings_string(desktop_.get(), "mode");
    s.use_same_proxy = g_settings_get_boolean(desktop_.get(), "use-same-proxy") != FALSE;
    glib::Handle<gchar*, g_strfreev> hosts(g_settings_get_strv(desktop_.get(), "ignore-hosts"));
    for (gchar** host = hosts.get(); host != nullptr && *host != nullptr; ++host) s.ignore_hosts.emplace_back(*host);
    s.http_host = settings_string(children_[0].get(), "host");
    s.http_port = g_settings_get_int(children_[0].get(), "port");
    s.https_host = settings_string(children_[1].get(), "host");
    s.https_port = g_settings_get_int(children_[1].get(), "port");
    s.socks_host = settings_string(children_[2].get(), "host");
    s.socks_port = g_settings_get_int(children_[2].get(), "port");
    return s;
  }

  static void on_changed(ProxyKeeper* self) {
    guarded("Following the desktop's proxy settings", [&] {
      self->apply();
    });
  }

  // Every change of the session's settings cancels the requests in flight, so the settings
  // are only given when they differ: GSettings also says "changed" for a value written again.
  void use_plan(const ProxyPlan& plan, std::string_view why) {
    if (applied_ == plan) return;
    apply_plan(context_, plan);
    applied_ = plan;
    log::info(kLogTarget, why);
  }
  // The session starts on the system's resolver, so this gives settings only after a plan.
  void use_system_resolver() {
    if (!applied_) return;
    webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(context_),
                                                           WEBKIT_NETWORK_PROXY_MODE_DEFAULT, nullptr);
    applied_.reset();
    log::info(kLogTarget, "Web content uses the system's proxy resolver; loopback goes direct");
  }

  WebKitWebContext* context_;  // owns this keeper
  glib::Object<GSettings> desktop_;
  std::vector<glib::Object<GSettings>> children_;
  // The fixed plan the session has, or nothing while it is left to the system's resolver.
  std::optional<ProxyPlan> applied_;
};

}  // namespace

std::optional<ProxyPlan> proxy_plan_from_environment(const std::function<const char*(const char*)>& variable) {
  const auto http = first_set(variable, "http_proxy");
  const auto https = first_set(variable, "https_proxy");
  const auto all = first_set(variable, "all_proxy");
  if (http.empty() && https.empty() && all.empty()) return std::nullopt;
  ProxyPlan plan = direct_plan();
  const auto no_proxy = first_set(variable, "no_proxy");
  std::vector<std::string> extra;
  std::string_view rest = no_proxy;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    auto entry = trimmed(rest.substr(0, comma));
    // "*": no proxy for anything.
    if (entry == "*") return plan;
    if (!entry.empty()) extra.push_back(std::move(entry));
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
  }
  if (!all.empty()) plan.default_proxy = as_uri(all);
  if (!http.empty()) plan.schemes.emplace_back("http", as_uri(http));
  if (!https.empty()) plan.schemes.emplace_back("https", as_uri(https));
  plan.ignore_hosts.insert(plan.ignore_hosts.end(), extra.begin(), extra.end());
  return plan;
}

std::optional<ProxyPlan> proxy_plan_from_desktop(const DesktopProxySettings& settings) {
  if (settings.mode == "auto") return std::nullopt;
  ProxyPlan plan = direct_plan();
  if (settings.mode != "manual") return plan;
  const auto uri = [](const char* scheme, const std::string& host, int port) {
    return std::string(scheme) + "://" + host + ":" + std::to_string(port);
  };
  if (!settings.http_host.empty() && settings.http_port > 0) {
    plan.schemes.emplace_back("http", uri("http", settings.http_host, settings.http_port));
  }
  if (settings.use_same_proxy && !settings.http_host.empty() && settings.http_port > 0) {
    plan.default_proxy = uri("http", settings.http_host, settings.http_port);
  } else {
    if (!settings.https_host.empty() && settings.https_port > 0) {
      plan.schemes.emplace_back("https", uri("http", settings.https_host, settings.https_port));
    }
    if (!settings.socks_host.empty() && settings.socks_port > 0) {
      plan.default_proxy = uri("socks", settings.socks_host, settings.socks_port);
    }
  }
  for (const auto& host : settings.ignore_hosts) {
    if (!trimmed(host).empty()) plan.ignore_hosts.push_back(trimmed(host));
  }
  return plan;
}

std::string loopback_direct_module_dir() {
  glib::String executable(g_file_read_link("/proc/self/exe", nullptr));
  if (!executable) return {};
  return (std::filesystem::path(executable.get()).parent_path() / "gio-modules").string();
}

bool use_loopback_direct_resolver(const std::string& module_dir) {
  std::error_code error;
  if (module_dir.empty() || !std::filesystem::is_regular_file(std::filesystem::path(module_dir) / kModuleFile, error))
    return false;
  const char* extra = g_getenv("GIO_EXTRA_MODULES");
  const std::string modules = extra == nullptr || *extra == '\0' ? module_dir : module_dir + ":" + extra;
  g_setenv("GIO_EXTRA_MODULES", modules.c_str(), TRUE);
  // A resolver chosen by name would be used instead of ours: the module asks that one instead.
  const char* chosen = g_getenv("GIO_USE_PROXY_RESOLVER");
  if (chosen != nullptr && *chosen != '\0' && g_strcmp0(chosen, kLoopbackDirectResolverName) != 0) {
    g_setenv(kSystemProxyResolverVariable, chosen, TRUE);
  }
  g_setenv("GIO_USE_PROXY_RESOLVER", kLoopbackDirectResolverName, TRUE);
  // Once GIO has registered its extension points it has loaded its modules and will not look at
  // GIO_EXTRA_MODULES again in this process: the module is loaded here by hand then. Otherwise
  // GIO loads it with the others.
  if (g_io_extension_point_lookup(G_PROXY_RESOLVER_EXTENSION_POINT_NAME) != nullptr) {
    g_list_free(g_io_modules_load_all_in_directory(module_dir.c_str()));
  }
  return true;
}

bool loopback_direct_resolver_in_use() {
  GProxyResolver* resolver = g_proxy_resolver_get_default();
  return resolver != nullptr && G_OBJECT_TYPE_NAME(resolver) == std::string_view(kLoopbackDirectResolverType);
}

void keep_loopback_direct(WebKitWebContext* context) {
  g_return_if_fail(g_main_context_is_owner(g_main_context_default()));
  auto* keeper = new ProxyKeeper(context);
  g_object_set_data_full(G_OBJECT(context), kKeeperKey, keeper,
                         [](gpointer data) { delete static_cast<ProxyKeeper*>(data); });
  keeper->apply();
}

bool is_web_address(const std::string& uri) {
  const char* scheme = g_uri_peek_scheme(uri.c_str());  // lower case, interned
  return g_strcmp0(scheme, "http") == 0 || g_strcmp0(scheme, "https") == 0;
}

}  // namespace tidewell_desktop::shell::gtk
