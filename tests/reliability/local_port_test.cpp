// The agent page's requests stay on the agent's port. The shell is given the agent's
// addresses as the application gives them; another local server (any local user's) listens on
// another port of loopback, and the agent page and the foreign frames inside it try every way
// of reaching it: no request arrives there, so the agent's cookie never does either.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shell/gtk/local_port_rules.hpp"
#include "shell/origin_grant.hpp"
#include "support/test_http_server.hpp"
#include "webview_harness.hpp"

namespace tidewell_desktop::testing {
namespace {

TestHttpServer& agent() {
  static TestHttpServer server;
  return server;
}

std::string agent_url(const std::string& path) { return "http://localhost:" + std::to_string(agent().port()) + path; }

// The application's own addresses, as the application gives them to the shell.
const bool g_configured = [] {  // NOLINT(cert-err58-cpp): sets a function pointer, nothing that throws
  config_hook() = [](shell::ShellConfig& config) {
    config.known_page_addresses = {agent_url("/"), "http://127.0.0.1:" + std::to_string(agent().port()) + "/"};
  };
  return true;
}();

// First in the program: nothing has run the UI loop since the shell started, so the rules are
// still being compiled.
TEST(NetworkRules, ABuiltInPageStartsAtOnceWhileWebLoadsWaitForThem) {
  agent().page("/page", "<!DOCTYPE html><body>agent</body>");
  const std::string held = agent_url("/held");
  ASSERT_TRUE(main_window()->load_url(held));
  ASSERT_EQ(shell::gtk::held_back_load(main_view()).value_or(""), held) << "the rules were ready already";

  const std::string builtin = std::string(shell::kBuiltinContentOrigin) + "/index.html";
  ASSERT_TRUE(main_window()->load_url(builtin));
  EXPECT_EQ(shell::gtk::held_back_load(main_view()), std::nullopt);
  const char* loading = webkit_web_view_get_uri(main_view());
  EXPECT_EQ(loading != nullptr ? std::string(loading) : std::string(), builtin) << "the built-in page did not start";

  // Once the rules are in place web loads go; the one the built-in page replaced never does.
  ASSERT_TRUE(load_and_wait(main_view(), agent_url("/page")));
  EXPECT_EQ(agent().request_targets(), std::vector<std::string>{"/page"});
}

// Ways a page reaches an address. A refused frame load tells its page nothing, so the frames
// go first and are not waited for: the ways after them each settle only once the browser is done
// with a request, so a frame's request that went out has arrived by the end.
struct Way {
  const char* name;
  const char* script;  // an async body; `url` is the address
};
const Way kFrameWays[] = {
    {"a frame", "const f = document.createElement('iframe'); f.src = url; document.body.append(f);"},
    {"a foreign frame moving itself there",
     "const f = document.createElement('iframe'); f.sandbox = 'allow-scripts';"
     " f.srcdoc = '<script>location.href = ' + JSON.stringify(url) + '</scr' + 'ipt>'; document.body.append(f);"},
};
const Way kSettlingWays[] = {
    {"an image", "await new Promise(r => { const i = new Image(); i.onload = i.onerror = r; i.src = url; });"},
    {"a fetch with credentials", "await fetch(url, {credentials: 'include', mode: 'no-cors'}).then(() => 0, () => 0);"},
    {"a web socket",
     "await new Promise(r => { const s = new WebSocket(url.replace(/^http/, 'ws')); s.onerror = s.onclose = r; });"},
    {"a foreign frame's image",
     "await new Promise(r => { const f = document.createElement('iframe'); f.sandbox = 'allow-scripts';"
     " addEventListener('message', e => { if (e.source === f.contentWindow) r(); });"
     " f.srcdoc = '<img src=\"' + url + '\" onload=\"parent.postMessage(1, \\'*\\')\"'"
     " + ' onerror=\"parent.postMessage(1, \\'*\\')\">'; document.body.append(f); });"},
    {"a redirect from the agent's own port",
     "await new Promise(r => { const i = new Image(); i.onload = i.onerror = r;"
     " i.src = '/bounce?to=' + encodeURIComponent(url); });"},
};

TEST(LocalPorts, TheAgentPageReachesNoOtherLocalPortAndItsCookieStaysHome) {
  TestHttpServer other;  // another local user's server
  const std::string other_port = std::to_string(other.port());
  agent().route("/", [](const std::string&, const TestHttpServer::Writer& write) {
    write(
        "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nSet-Cookie: session=agent; Path=/\r\n"
        "Connection: close\r\n\r\n<!DOCTYPE html><body>agent</body>");
  });
  agent().route("/bounce", [](const std::string& target, const TestHttpServer::Writer& write) {
    const auto to = target.substr(target.find("to=") + 3);
    gchar* location = g_uri_unescape_string(to.c_str(), nullptr);
    write(std::string("HTTP/1.0 302 Found\r\nLocation: ") + (location != nullptr ? location : "/") +
          "\r\nConnection: close\r\n\r\n");
    g_free(location);
  });
  agent().page("/own.txt", "own", "text/plain");
  ASSERT_TRUE(load_and_wait(main_view(), agent_url("/")));

  const std::vector<std::string> hosts = {"localhost", "127.0.0.1", "[::1]", "localhost.", "sub.localhost"};
  const auto attempt = [&](const std::string& host, const Way& way) {
    SCOPED_TRACE(host + ", " + way.name);
    const std::string url = "http://" + host + ":" + other_port + "/reached";
    EXPECT_EQ(run_js(main_view(), "const url = " + js_string(url) + ";\n" + way.script + "\nreturn 'settled';"),
              "\"settled\"");
  };
  for (const auto& host : hosts) {
    for (const auto& way : kFrameWays) attempt(host, way);
  }
  for (const auto& host : hosts) {
    for (const auto& way : kSettlingWays) attempt(host, way);
  }
  std::string reached;
  for (const auto& head : other.request_heads()) {
    const auto host = head.find("\r\nHost: ");
    reached += head.substr(host + 2, head.find("\r\n", host + 2) - host - 2) +
               (head.find("\r\nCookie: session=agent") != std::string::npos ? " (with the agent's cookie); " : "; ");
  }
  EXPECT_EQ(other.request_count(), 0U) << reached;

  // The agent's own port is reached as before, the cookie with it.
  EXPECT_EQ(run_js(main_view(), "return await (await fetch('/own.txt', {credentials: 'include'})).text();"), "\"own\"");
  const auto heads = agent().request_heads();
  const auto own = std::find_if(heads.begin(), heads.end(),
                                [](const std::string& head) { return head.starts_with("GET /own.txt "); });
  ASSERT_NE(own, heads.end());
  EXPECT_NE(own->find("Cookie: session=agent"), std::string::npos) << *own;
}

}  // namespace
}  // namespace tidewell_desktop::testing
