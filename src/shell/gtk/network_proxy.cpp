#include "shell/gtk/network_proxy.hpp"

#include <gio/gio.h>
#include <glib.h>

#include <memory>

#include "core/log.hpp"
#include "gtk_common/glib_handle.hpp"

namespace tidewell_desktop::shell::gtk {
namespace {

constexpr std::string_view kLogTarget = "tidewell_desktop::shell";
constexpr const char* kKeeperKey = "tidewell-proxy-keeper";
constexpr const char* kHeldLoadKey = "tidewell-held-load";
constexpr const char* kDesktopSchema = "org.gnome.system.proxy";
// The system's resolver that reads the desktop's settings; any other reads them its own way
// (or not at all) and is asked per address instead.
constexpr std::string_view kDesktopResolverType = "GProxyResolverGnome";

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

// The first of the lower- and upper-case names that is set and not blank.
std::string first_set(const std::function<const char*(const char*)>& variable, const std::string& lower) {
  std::string upper = lower;
  for (auto& c : upper) c = static_cast<char>(g_ascii_toupper(c));
  for (const auto& name : {lower, upper}) {
    const char* value = variable(name.c_str());
    if (value != nullptr && !trimmed(value).empty()) return trimmed(value);
  }
  return {};
}

// "proxy:3128" as curl and others read it: an http proxy.
std::string as_uri(const std::string& proxy) {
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

// Watches the desktop's settings and asks the system's resolver, for one web context. Lives
// as long as the context (attached to it as object data).
class ProxyKeeper {
 public:
  ProxyKeeper(WebKitWebContext* context, std::vector<std::string> page_addresses)
      : context_(context), page_addresses_(std::move(page_addresses)) {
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
    g_cancellable_cancel(cancellable_.get());
    if (ceiling_source_ != 0) g_source_remove(ceiling_source_);
    for (auto& view : waiting_) g_weak_ref_clear(view.get());
    if (desktop_) g_signal_handlers_disconnect_by_data(desktop_.get(), this);
    for (const auto& settings : children_) g_signal_handlers_disconnect_by_data(settings.get(), this);
  }
  ProxyKeeper(const ProxyKeeper&) = delete;
  ProxyKeeper& operator=(const ProxyKeeper&) = delete;
  ProxyKeeper(ProxyKeeper&&) = delete;
  ProxyKeeper& operator=(ProxyKeeper&&) = delete;

  [[nodiscard]] bool settled() const { return settled_; }

  // Keeps `view` to load what it holds once the settings are final.
  void wait_with(WebKitWebView* view) {
    for (auto& waiting : waiting_) {
      const auto known = glib::Object<GObject>::adopt(static_cast<GObject*>(g_weak_ref_get(waiting.get())));
      if (known.get() == G_OBJECT(view)) return;
    }
    auto ref = std::make_unique<GWeakRef>();
    g_weak_ref_init(ref.get(), view);
    waiting_.push_back(std::move(ref));
  }

  void apply() {
    // A lookup of an earlier round must not undo this one.
    g_cancellable_cancel(cancellable_.get());
    cancellable_ = glib::Object<GCancellable>::adopt(g_cancellable_new());
    if (auto plan = proxy_plan_from_environment([](const char* name) { return g_getenv(name); })) {
      use_plan(*plan);
      log::info(kLogTarget,
                "Web content uses the environment's proxy settings; localhost, 127.0.0.0/8 and ::1 go "
                "direct");
      settle();
      return;
    }
    GProxyResolver* resolver = g_proxy_resolver_get_default();
    if (desktop_ && resolver != nullptr && G_OBJECT_TYPE_NAME(resolver) == kDesktopResolverType) {
      if (auto plan = proxy_plan_from_desktop(read_desktop())) {
        use_plan(*plan);
        log::info(kLogTarget,
                  "Web content uses the desktop's proxy settings; localhost, 127.0.0.0/8 and ::1 go "
                  "direct");
        settle();
        return;
      }
    }
    // Only the system's resolver knows (a PAC script, libproxy's sources): direct until it
    // has said that it sends every loopback address direct, then its own answers.
    use_plan(direct_plan());
    if (resolver == nullptr) {
      settle();
      return;
    }
    if (!settled_ && ceiling_source_ == 0) {
      ceiling_source_ =
          g_timeout_add_seconds(static_cast<guint>(kProxySettleCeiling.count()), &ProxyKeeper::on_ceiling, this);
    }
    std::vector<std::string> probes(kLoopbackProbes.begin(), kLoopbackProbes.end());
    probes.insert(probes.end(), page_addresses_.begin(), page_addresses_.end());
    pending_ = probes.size();
    proxied_ = false;
    for (const auto& probe : probes) {
      g_proxy_resolver_lookup_async(resolver, probe.c_str(), cancellable_.get(), &ProxyKeeper::on_lookup, this);
    }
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
    try {
      self->apply();
    } catch (...) {  // nothing may leave a GLib callback
    }
  }

  // Every change of the session's settings cancels the requests in flight, so the settings
  // are only given when they differ: GSettings also says "changed" for a value written again.
  void use_plan(const ProxyPlan& plan) {
    if (applied_ == plan) return;
    apply_plan(context_, plan);
    applied_ = plan;
  }
  void use_system_resolver() {
    if (!applied_) return;
    webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(context_),
                                                           WEBKIT_NETWORK_PROXY_MODE_DEFAULT, nullptr);
    applied_.reset();
  }

  // The settings stay as they are from now on, unless the desktop's change: the views that
  // waited load what they hold.
  void settle() {
    if (ceiling_source_ != 0) {
      g_source_remove(ceiling_source_);
      ceiling_source_ = 0;
    }
    settled_ = true;
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& ref : waiting) {
      const auto view = glib::Object<GObject>::adopt(static_cast<GObject*>(g_weak_ref_get(ref.get())));
      g_weak_ref_clear(ref.get());
      if (!view) continue;
      const auto* held = static_cast<const gchar*>(g_object_get_data(view.get(), kHeldLoadKey));
      if (held == nullptr) continue;
      const std::string uri(held);
      g_object_set_data(view.get(), kHeldLoadKey, nullptr);
      webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view.get()), uri.c_str());
    }
  }

  static gboolean on_ceiling(gpointer data) {
    auto* self = static_cast<ProxyKeeper*>(data);
    self->ceiling_source_ = 0;
    // A switch after this would cancel what the pages have started.
    g_cancellable_cancel(self->cancellable_.get());
    try {
      log::warn(kLogTarget, "The system's proxy resolver did not answer in time; web content connects directly");
      self->settle();
    } catch (...) {  // nothing may leave a GLib callback
    }
    return G_SOURCE_REMOVE;
  }

  static void on_lookup(GObject* source, GAsyncResult* result, gpointer data) {
    glib::Error error;
    glib::Handle<gchar*, g_strfreev> proxies(
        g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(source), result, error.out()));
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // `data` may be gone
    auto* self = static_cast<ProxyKeeper*>(data);
    const bool direct = proxies && proxies.get()[0] != nullptr && g_strcmp0(proxies.get()[0], "direct://") == 0 &&
                        proxies.get()[1] == nullptr;
    if (!direct) self->proxied_ = true;
    if (--self->pending_ > 0) return;
    try {
      if (self->proxied_) {
        log::warn(kLogTarget,
                  "The system's proxy configuration would send localhost through a proxy; web content "
                  "connects directly");
      } else {
        self->use_system_resolver();
      }
      self->settle();
    } catch (...) {  // nothing may leave a GLib callback
    }
  }

  WebKitWebContext* context_;  // owns this keeper
  std::vector<std::string> page_addresses_;
  glib::Object<GSettings> desktop_;
  std::vector<glib::Object<GSettings>> children_;
  glib::Object<GCancellable> cancellable_ = glib::Object<GCancellable>::adopt(g_cancellable_new());
  std::size_t pending_ = 0;
  bool proxied_ = false;
  bool settled_ = false;
  // The custom plan the session has, or nothing while it is left to the system's resolver
  // (never before the first plan is given).
  std::optional<ProxyPlan> applied_;
  guint ceiling_source_ = 0;
  std::vector<std::unique_ptr<GWeakRef>> waiting_;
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

void keep_loopback_direct(WebKitWebContext* context, std::vector<std::string> page_addresses) {
  g_return_if_fail(g_main_context_is_owner(g_main_context_default()));
  auto* keeper = new ProxyKeeper(context, std::move(page_addresses));
  g_object_set_data_full(G_OBJECT(context), kKeeperKey, keeper,
                         [](gpointer data) { delete static_cast<ProxyKeeper*>(data); });
  keeper->apply();
}

bool is_web_address(const std::string& uri) {
  const char* scheme = g_uri_peek_scheme(uri.c_str());  // lower case, interned
  return g_strcmp0(scheme, "http") == 0 || g_strcmp0(scheme, "https") == 0;
}

void load_when_proxy_settled(WebKitWebView* view, const std::string& uri) {
  g_return_if_fail(g_main_context_is_owner(g_main_context_default()));
  g_object_set_data(G_OBJECT(view), kHeldLoadKey, nullptr);
  auto* keeper = static_cast<ProxyKeeper*>(g_object_get_data(G_OBJECT(webkit_web_view_get_context(view)), kKeeperKey));
  if (keeper == nullptr || keeper->settled() || !is_web_address(uri)) {
    webkit_web_view_load_uri(view, uri.c_str());
    return;
  }
  keeper->wait_with(view);
  g_object_set_data_full(G_OBJECT(view), kHeldLoadKey, g_strdup(uri.c_str()), g_free);
}

std::optional<std::string> held_back_load(WebKitWebView* view) {
  const auto* held = static_cast<const gchar*>(g_object_get_data(G_OBJECT(view), kHeldLoadKey));
  if (held == nullptr) return std::nullopt;
  return std::string(held);
}

}  // namespace tidewell_desktop::shell::gtk
