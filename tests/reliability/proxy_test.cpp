// A proxy named by the environment must never serve loopback: it would get the agent page's
// origin and so its grant. A stand-in proxy on loopback answers every request it is sent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "shell/gtk/network_proxy.hpp"
#include "support/test_http_server.hpp"
#include "webview_harness.hpp"

namespace tidewell_desktop::testing {
namespace {

// A function-local static is built on first call, so the server already exists when g_environment
// asks for its port during static initialization.
TestHttpServer& proxy() {
  static TestHttpServer server;
  return server;
}

// Set before the shell (and its web context) is built.
const bool g_environment = [] {
  setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy().port())).c_str(), 1);
  // An inherited no_proxy could exempt loopback by itself, and the test would then pass without
  // the shell's own rule.
  for (const char* name : {"no_proxy", "NO_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    unsetenv(name);
  }
  return true;
}();

// run_js returns the result as JSON text, so the strings compared below carry their own quotes.
std::string body_text() { return run_js(main_view(), "return document.body ? document.body.textContent : '';"); }

TEST(LoopbackProxy, TheAgentPageComesDirectWhileOtherAddressesUseTheProxy) {
  TestHttpServer agent;
  agent.page("/", "<!DOCTYPE html><body>agent</body>");
  const std::string port = std::to_string(agent.port());
  for (const std::string host : {"localhost", "127.0.0.1", "127.0.0.2", "[::1]"}) {
    // A client sends a plain http proxy the whole URL as its target, so the pages are registered
    // under absolute URLs. A leaked loopback request would then show "proxied" instead of just
    // failing.
    proxy().page("http://" + host + ":" + port + "/", "<!DOCTYPE html><body>proxied</body>");
  }
  proxy().page("http://example.invalid/", "<!DOCTYPE html><body>proxied</body>");

  for (const std::string host : {"localhost", "127.0.0.1", "127.0.0.2", "[::1]"}) {
    SCOPED_TRACE(host);
    ASSERT_TRUE(load_and_wait(main_view(), "http://" + host + ":" + port + "/"));
    EXPECT_EQ(body_text(), "\"agent\"");
  }
  // This also catches a request that reached the proxy without changing the text of the page.
  for (const auto& target : proxy().request_targets()) {
    EXPECT_EQ(target.find(":" + port), std::string::npos) << "the proxy was asked for " << target;
  }
  // Everything else still goes through the environment's proxy.
  ASSERT_TRUE(load_and_wait(main_view(), "http://example.invalid/"));
  // Names under .invalid never resolve, so this text can only have come through the proxy.
  EXPECT_EQ(body_text(), "\"proxied\"");
}

TEST(LoopbackProxy, ThePlanFollowsTheEnvironment) {
  using Environment = std::map<std::string, std::string>;
  // When planned is false no plan is expected, and the remaining fields are not compared.
  struct Case {
    Environment environment;
    bool planned;
    std::string default_proxy;
    std::vector<std::pair<std::string, std::string>> schemes;
    std::vector<std::string> extra_ignored;
  };
  const Case cases[] = {
      {{}, false, "", {}, {}},
      {{{"http_proxy", "  "}}, false, "", {}, {}},
      {{{"http_proxy", "http://p:3128"}}, true, "", {{"http", "http://p:3128"}}, {}},
      {{{"HTTP_PROXY", "p:3128"}, {"https_proxy", "socks5://s:1080"}},
       true,
       "",
       {{"http", "http://p:3128"}, {"https", "socks5://s:1080"}},
       {}},
      {{{"http_proxy", "http://lower:1"}, {"HTTP_PROXY", "http://upper:2"}},
       true,
       "",
       {{"http", "http://lower:1"}},
       {}},
      {{{"all_proxy", "http://a:1"}, {"no_proxy", " .corp.example, 10.0.0.0/8 ,,"}},
       true,
       "http://a:1",
       {},
       {".corp.example", "10.0.0.0/8"}},
      {{{"http_proxy", "http://p:1"}, {"no_proxy", "*"}}, false, "", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(nlohmann::json(c.environment).dump());
    // The lookup reads the case's map, so the process's real environment plays no part. The
    // pointers it returns stay valid because the map outlives the call.
    const auto plan = shell::gtk::proxy_plan_from_environment([&](const char* name) -> const char* {
      const auto found = c.environment.find(name);
      return found == c.environment.end() ? nullptr : found->second.c_str();
    });
    ASSERT_EQ(plan.has_value(), c.planned);
    if (!plan) continue;
    EXPECT_EQ(plan->default_proxy, c.default_proxy);
    EXPECT_EQ(plan->schemes, c.schemes);
    // The loopback entries are expected in every plan, ahead of those from no_proxy, and the
    // vector comparison checks order as well.
    std::vector<std::string> ignored = {"localhost", "127.0.0.0/8", "::1"};
    ignored.insert(ignored.end(), c.extra_ignored.begin(), c.extra_ignored.end());
    EXPECT_EQ(plan->ignore_hosts, ignored);
  }
}

}  // namespace
}  // namespace tidewell_desktop::testing
