// The first pages wait for the system's proxy resolver. Where only that resolver knows the
// proxy (a PAC script, libproxy's sources), the network session starts with loopback direct and
// is handed to the resolver once it has answered; WebKit cancels every request in flight at
// that change, so a page asked for before it must not go out until then. A stand-in resolver,
// chosen through GIO's extension point, holds its answers: TIDEWELL_RESOLVER=answering answers
// "direct://" when the test says so, "silent" never answers.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "shell/gtk/network_proxy.hpp"
#include "shell/origin_grant.hpp"
#include "support/test_http_server.hpp"
#include "webview_harness.hpp"

namespace {

std::vector<GTask*>& held_lookups() {
  static std::vector<GTask*> lookups;
  return lookups;
}
bool g_answering = false;

gchar** direct_only() {
  gchar** proxies = g_new0(gchar*, 2);
  proxies[0] = g_strdup("direct://");
  return proxies;
}

void answer_direct(GTask* task) {
  g_task_return_pointer(task, direct_only(), reinterpret_cast<GDestroyNotify>(g_strfreev));
  g_object_unref(task);
}

void held_lookup_async(GProxyResolver* resolver, const gchar* /*uri*/, GCancellable* cancellable,
                       GAsyncReadyCallback callback, gpointer data) {
  GTask* task = g_task_new(resolver, cancellable, callback, data);
  if (g_answering) {
    answer_direct(task);
    return;
  }
  held_lookups().push_back(task);
}

gchar** held_lookup_finish(GProxyResolver* /*resolver*/, GAsyncResult* result, GError** error) {
  return static_cast<gchar**>(g_task_propagate_pointer(G_TASK(result), error));
}

gchar** held_lookup(GProxyResolver* /*resolver*/, const gchar* /*uri*/, GCancellable* /*cancellable*/,
                    GError** /*error*/) {
  return direct_only();
}

gboolean held_is_supported(GProxyResolver* /*resolver*/) { return TRUE; }

void held_resolver_iface_init(gpointer iface, gpointer /*data*/) {
  auto* resolver = static_cast<GProxyResolverInterface*>(iface);
  resolver->is_supported = held_is_supported;
  resolver->lookup = held_lookup;
  resolver->lookup_async = held_lookup_async;
  resolver->lookup_finish = held_lookup_finish;
}

GType held_resolver_type() {
  static const GType type = [] {
    const GType registered = g_type_register_static_simple(G_TYPE_OBJECT, "TwHeldResolver", sizeof(GObjectClass),
                                                           nullptr, sizeof(GObject), nullptr, GTypeFlags{});
    const GInterfaceInfo info{held_resolver_iface_init, nullptr, nullptr};
    g_type_add_interface_static(registered, G_TYPE_PROXY_RESOLVER, &info);
    return registered;
  }();
  return type;
}

}  // namespace

namespace tidewell_desktop::testing {
namespace {

std::string mode() {
  const char* value = std::getenv("TIDEWELL_RESOLVER");
  return value == nullptr ? "answering" : value;
}

// Before the shell asks for the default resolver.
const bool g_resolver_chosen = [] {  // NOLINT(cert-err58-cpp): GLib calls, nothing that throws
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    unsetenv(name);
  }
  // Asking for the file system's default loads GIO's modules and registers its extension points
  // without choosing a proxy resolver; the highest priority then picks ours. The web processes
  // keep their own.
  (void)g_vfs_get_default();
  g_io_extension_point_implement(G_PROXY_RESOLVER_EXTENSION_POINT_NAME, held_resolver_type(), "tw-held", 1000);
  return true;
}();

std::string body_text() { return run_js(main_view(), "return document.body ? document.body.textContent : '';"); }

bool shows(const std::string& uri) {
  const char* shown = webkit_web_view_get_uri(main_view());
  return shown != nullptr && uri == shown && webkit_web_view_is_loading(main_view()) == FALSE;
}

TEST(FirstLoads, WaitForTheSystemResolverAndAreNotLost) {
  if (mode() != "answering") GTEST_SKIP() << "an answering resolver only";
  ASSERT_STREQ(G_OBJECT_TYPE_NAME(g_proxy_resolver_get_default()), "TwHeldResolver");
  // The probes the shell asks about at start: every loopback form, and the page's own addresses.
  ASSERT_TRUE(wait_until([] { return held_lookups().size() >= shell::gtk::kLoopbackProbes.size(); }))
      << held_lookups().size() << " lookups";
  TestHttpServer agent;
  agent.page("/", "<!DOCTYPE html><body>agent</body>");
  const std::string uri = "http://localhost:" + std::to_string(agent.port()) + "/";

  // Each load replaces the one held before it; a page that needs no network loads at once and
  // drops what was held.
  const std::string builtin = std::string(shell::kBuiltinContentOrigin) + "/index.html";
  ASSERT_TRUE(main_window()->load_url(uri + "replaced"));
  ASSERT_TRUE(main_window()->load_url(builtin));
  EXPECT_EQ(main_window()->url().value_or(""), builtin);
  ASSERT_TRUE(main_window()->load_url(uri));
  // Held back, and known as the page being loaded (the health monitor asks which page is shown).
  EXPECT_FALSE(wait_until([&] { return agent.request_count() > 0; }, 1s))
      << "the page went out before the resolver answered";
  EXPECT_EQ(main_window()->url().value_or(""), uri);

  g_answering = true;
  auto lookups = std::move(held_lookups());
  held_lookups().clear();
  for (GTask* task : lookups) answer_direct(task);
  ASSERT_TRUE(wait_until([&] { return shows(uri); }, 180s)) << webkit_web_view_get_uri(main_view());
  EXPECT_EQ(body_text(), "\"agent\"");
  EXPECT_EQ(agent.request_targets(), std::vector<std::string>{"/"});
  // From now on nothing waits.
  ASSERT_TRUE(load_and_wait(main_view(), uri + "?again"));
  EXPECT_EQ(body_text(), "\"agent\"");
}

TEST(FirstLoads, GoDirectWhenTheSystemResolverNeverAnswers) {
  if (mode() != "silent") GTEST_SKIP() << "a silent resolver only";
  ASSERT_TRUE(wait_until([] { return held_lookups().size() >= shell::gtk::kLoopbackProbes.size(); }));
  Gate gate;  // outlives the server, whose route waits on it
  TestHttpServer agent;
  const OpenOnExit open_on_exit(gate);
  agent.page("/", "<!DOCTYPE html><body>agent</body>");
  const std::string uri = "http://127.0.0.1:" + std::to_string(agent.port()) + "/";
  ASSERT_TRUE(main_window()->load_url(uri));
  // After kProxySettleCeiling the page goes out directly.
  ASSERT_TRUE(wait_until([&] { return shows(uri); }, 180s)) << webkit_web_view_get_uri(main_view());
  EXPECT_EQ(body_text(), "\"agent\"");
  // Answers that come late change nothing: a change now would cancel a page's request in flight.
  agent.page_after("/slow", gate, "<!DOCTYPE html><body>slow</body>");
  const gulong failed = g_signal_connect(
      main_view(), "load-failed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer) {
        ADD_FAILURE() << "load failed: " << error->message;
        return FALSE;
      }),
      nullptr);
  ASSERT_TRUE(main_window()->load_url(uri + "slow"));
  ASSERT_TRUE(wait_until([&] { return agent.request_count() >= 2; }, 180s));
  g_answering = true;
  auto lookups = std::move(held_lookups());
  held_lookups().clear();
  for (GTask* task : lookups) answer_direct(task);
  // A change of settings, were one made, has reached the network process after this.
  ASSERT_TRUE(sync_with_network_process(main_view()));
  gate.open();
  ASSERT_TRUE(wait_until([&] { return shows(uri + "slow"); }, 180s)) << webkit_web_view_get_uri(main_view());
  EXPECT_EQ(body_text(), "\"slow\"");
  g_signal_handler_disconnect(main_view(), failed);
}

}  // namespace
}  // namespace tidewell_desktop::testing
