// Where a PAC script decides the proxy: the desktop's proxy in "auto" mode with an ignore list
// that does not name localhost, as GNOME's resolver (glib-networking) reads it through
// GSettings' keyfile backend, and a stand-in for GLib's PAC runner on the test's session bus,
// which that resolver asks for every address WebKit's network process connects to. The script
// answers as each test says, per address and differently over time, as a PAC file may.
//
// TIDEWELL_PAC_MODULE=absent runs the program from a folder without the proxy resolver module
// beside it.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "shell/gtk/loopback_address.hpp"
#include "shell/gtk/network_proxy.hpp"
#include "support/test_http_server.hpp"
#include "webview_harness.hpp"

namespace tidewell_desktop::testing {
namespace {

constexpr const char* kRunnerName = "org.gtk.GLib.PACRunner";
constexpr const char* kRunnerPath = "/org/gtk/GLib/PACRunner";
constexpr const char* kRunnerXml =
    "<node><interface name='org.gtk.GLib.PACRunner'><method name='Lookup'>"
    "<arg type='s' name='pac_url' direction='in'/><arg type='s' name='lookup_url' direction='in'/>"
    "<arg type='as' name='proxies' direction='out'/></method></interface></node>";

bool module_absent() {
  const char* value = std::getenv("TIDEWELL_PAC_MODULE");
  return value != nullptr && std::string(value) == "absent";
}

// The script: an answer (GLib proxy URIs, as the runner gives them) for each address asked.
struct PacScript {
  std::mutex mutex;
  std::function<std::string(const std::string& url)> answer = [](const std::string&) { return "direct://"; };
  std::vector<std::string> asked;
};

PacScript& script() {
  static PacScript pac;
  return pac;
}

void set_answer(std::function<std::string(const std::string&)> answer) {
  const std::lock_guard lock(script().mutex);
  script().answer = std::move(answer);
}

std::vector<std::string> asked() {
  const std::lock_guard lock(script().mutex);
  return script().asked;
}

void on_lookup(GDBusConnection* /*bus*/, const gchar* /*sender*/, const gchar* /*path*/, const gchar* /*interface*/,
               const gchar* /*method*/, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer /*data*/) {
  const gchar* pac = nullptr;
  const gchar* url = nullptr;
  g_variant_get(parameters, "(&s&s)", &pac, &url);
  std::string proxy;
  {
    const std::lock_guard lock(script().mutex);
    script().asked.emplace_back(url);
    proxy = script().answer(url);
  }
  const gchar* proxies[] = {proxy.c_str(), nullptr};
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", proxies));
}

TestHttpServer& proxy() {
  static TestHttpServer server;
  return server;
}

// Before the shell (and with it WebKit's network process) starts: the desktop's settings, and
// the runner's name owned at once, so the bus never starts the real runner for it.
const bool g_desktop = [] {  // NOLINT(cert-err58-cpp): GLib calls, nothing that throws
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    unsetenv(name);
  }
  setenv("GSETTINGS_BACKEND", "keyfile", 1);
  setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  GSettings* settings = g_settings_new("org.gnome.system.proxy");
  const gchar* none[] = {nullptr};
  g_settings_set_strv(settings, "ignore-hosts", none);
  g_settings_set_string(settings, "autoconfig-url", "http://wpad.invalid/wpad.dat");
  g_settings_set_string(settings, "mode", "auto");
  g_settings_sync();
  g_object_unref(settings);

  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kRunnerXml, nullptr);
  static const GDBusInterfaceVTable vtable = {on_lookup, nullptr, nullptr, {}};
  g_dbus_connection_register_object(bus, kRunnerPath, node->interfaces[0], &vtable, nullptr, nullptr, nullptr);
  g_dbus_node_info_unref(node);
  GVariant* owned =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", kRunnerName, 4U /* do not queue */),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (owned != nullptr) g_variant_unref(owned);
  return owned != nullptr;
}();

std::string body_text() { return run_js(main_view(), "return document.body ? document.body.textContent : '';"); }

// The host of an address (a proxy's absolute request target, a runner's lookup URL).
std::string host_of(const std::string& url) {
  gchar* host = nullptr;
  if (g_uri_split_network(url.c_str(), G_URI_FLAGS_NONE, nullptr, &host, nullptr, nullptr) == FALSE) return {};
  std::string text = host != nullptr ? host : "";
  g_free(host);
  return text;
}

void expect_no_loopback_in(const std::vector<std::string>& urls, const char* who) {
  for (const auto& url : urls) EXPECT_FALSE(shell::gtk::is_loopback_host(host_of(url))) << who << " saw " << url;
}

bool reload_and_wait() {
  bool finished = false;
  const gulong id = g_signal_connect(main_view(), "load-changed",
                                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                                       if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                                     }),
                                     &finished);
  webkit_web_view_reload(main_view());
  const bool ok = wait_until([&] { return finished; }, 180s);
  g_signal_handler_disconnect(main_view(), id);
  return ok;
}

// Pages that report to the application (the harness's "probe" command, granted to every
// `http://localhost:*` page) what they are and who served them.
std::string reporting_page(const std::string& who) {
  return "<!DOCTYPE html><body>" + who + "<script>window.__TIDEWELL__.invoke('probe', {served_by: " + js_string(who) +
         ", at: location.href}).catch(() => {});</script></body>";
}

std::vector<std::string> probes_served_by(const std::string& who) {
  std::vector<std::string> at;
  for (const auto& call : probe_calls()) {
    if (call.args.value("served_by", "") == who) at.push_back(call.args.value("at", ""));
  }
  return at;
}

TEST(PacScript, DecidesEverywhereButOnLoopback) {
  if (module_absent()) GTEST_SKIP() << "with the proxy resolver module only";
  ASSERT_TRUE(g_desktop) << "no session bus for the PAC runner";
  clear_probe_calls();
  TestHttpServer agent;
  TestHttpServer other;  // another local user's server, on another port
  const std::string agent_port = std::to_string(agent.port());
  const std::string other_port = std::to_string(other.port());
  std::string frames;
  for (const std::string host : {"localhost", "127.0.0.1", "[::1]"}) {
    frames.append("<iframe src='http://").append(host).append(":").append(other_port).append("/frame'></iframe>");
  }
  agent.page("/", "<!DOCTYPE html><body>agent" + frames + "<img src='http://localhost:" + other_port + "/image'>");
  other.page("/frame", reporting_page("direct"));
  other.page("/image", "GIF89a", "image/gif");
  for (const std::string host : {"localhost", "127.0.0.1", "[::1]"}) {
    for (const std::string& port : {agent_port, other_port}) {
      const std::string origin = std::string("http://").append(host).append(":").append(port);
      proxy().page(origin + "/", reporting_page("proxy"));
      proxy().page(origin + "/frame", reporting_page("proxy"));
      proxy().page(origin + "/image", "GIF89a", "image/gif");
    }
  }
  proxy().page("http://example.invalid/", "<!DOCTYPE html><body>proxied</body>");
  const std::string via_proxy = "http://127.0.0.1:" + std::to_string(proxy().port());

  // Direct for the agent's own port, a proxy for every other address, loopback included.
  set_answer([=](const std::string& url) {
    return url.find(":" + agent_port) != std::string::npos ? "direct://" : via_proxy;
  });
  ASSERT_TRUE(load_and_wait(main_view(), "http://localhost:" + agent_port + "/"));
  EXPECT_EQ(body_text(), "\"agent\"");
  const auto other_served = [&](const std::string& target) {
    const auto targets = other.request_targets();
    return std::count(targets.begin(), targets.end(), target);
  };
  // The page's load ends after its frames' and the image's: they came from the other server
  // itself, and the frames the grant admits (localhost, 127.0.0.1) reported so.
  EXPECT_EQ(other_served("/frame"), 3) << ::testing::PrintToString(other.request_targets());
  EXPECT_EQ(other_served("/image"), 1);
  const auto reports = [] { return probes_served_by("direct").size() + probes_served_by("proxy").size(); };
  ASSERT_TRUE(wait_until([&] { return reports() >= 2; }, 60s)) << ::testing::PrintToString(proxy().request_targets());
  EXPECT_EQ(probes_served_by("direct").size(), 2U);

  // Later the script sends everything through the proxy; the person reloads the page (F5).
  set_answer([=](const std::string&) { return std::string(via_proxy); });
  ASSERT_TRUE(reload_and_wait());
  EXPECT_EQ(body_text(), "\"agent\"");
  const auto agent_targets = agent.request_targets();
  EXPECT_EQ(std::count(agent_targets.begin(), agent_targets.end(), "/"), 2) << ::testing::PrintToString(agent_targets);
  EXPECT_EQ(other_served("/frame"), 6);
  ASSERT_TRUE(wait_until([&] { return reports() >= 4; }, 60s)) << reports();
  EXPECT_EQ(probes_served_by("direct").size(), 4U);

  // Every other address still follows the script.
  ASSERT_TRUE(load_and_wait(main_view(), "http://example.invalid/"));
  EXPECT_EQ(body_text(), "\"proxied\"");
  const auto lookups = asked();
  EXPECT_NE(std::find_if(lookups.begin(), lookups.end(),
                         [](const std::string& url) { return host_of(url) == "example.invalid"; }),
            lookups.end())
      << ::testing::PrintToString(lookups);

  // The proxy was never asked for loopback, so no page it served ever ran with the grant; the
  // script was not even consulted for loopback.
  expect_no_loopback_in(proxy().request_targets(), "the proxy");
  EXPECT_EQ(probes_served_by("proxy"), std::vector<std::string>{});
  expect_no_loopback_in(lookups, "the PAC runner");
}

TEST(PacScript, WithoutTheResolverModuleNothingGoesThroughAProxy) {
  if (!module_absent()) GTEST_SKIP() << "without the proxy resolver module only";
  ASSERT_TRUE(g_desktop) << "no session bus for the PAC runner";
  TestHttpServer agent;
  agent.page("/", "<!DOCTYPE html><body>agent</body>");
  proxy().page("http://example.invalid/", "<!DOCTYPE html><body>proxied</body>");
  const std::string via_proxy = "http://127.0.0.1:" + std::to_string(proxy().port());
  set_answer([=](const std::string&) { return std::string(via_proxy); });
  const gulong failures = g_signal_connect(
      main_view(), "load-failed",
      G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer) { return TRUE; }), nullptr);

  ASSERT_TRUE(load_and_wait(main_view(), "http://localhost:" + std::to_string(agent.port()) + "/"));
  EXPECT_EQ(body_text(), "\"agent\"");
  // No resolver could be trusted with loopback, so none decides: the address goes direct (and
  // goes nowhere here).
  ASSERT_TRUE(load_and_wait(main_view(), "http://example.invalid/"));
  EXPECT_NE(body_text(), "\"proxied\"");
  g_signal_handler_disconnect(main_view(), failures);
  EXPECT_EQ(proxy().request_targets(), std::vector<std::string>{});
  EXPECT_EQ(asked(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tidewell_desktop::testing
