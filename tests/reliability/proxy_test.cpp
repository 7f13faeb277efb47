// A proxy must never serve loopback, whatever names it: it would get the agent page's origin
// and so its grant. A stand-in proxy on loopback answers every request it is sent (an HTTP
// proxy that answers every page, or a SOCKS5 proxy that notes where it was asked to connect and
// refuses). The program runs once per source of proxy settings (TIDEWELL_PROXY_SOURCE):
// "environment" (`http_proxy`), "environment_socks" (`all_proxy=socks5://`), "no_proxy_star"
// (`http_proxy` with `no_proxy=*`), "desktop" and "desktop_socks" (the desktop's manual
// settings through GSettings' keyfile backend, as the GNOME resolver reads them).
#include <arpa/inet.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "shell/gtk/loopback_address.hpp"
#include "shell/gtk/network_proxy.hpp"
#include "support/test_http_server.hpp"
#include "webview_harness.hpp"

namespace tidewell_desktop::testing {
namespace {

// A SOCKS5 proxy that takes the greeting and the connect request, notes the target
// ("host:port") and refuses it.
class SocksStandIn {
 public:
  SocksStandIn() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::listen(fd_, 16) != 0) {
      throw std::runtime_error("cannot listen");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] {
      for (;;) {
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        serve(client);
        ::close(client);
      }
    });
  }
  ~SocksStandIn() {
    ::shutdown(fd_, SHUT_RDWR);
    acceptor_.join();
    ::close(fd_);
  }
  SocksStandIn(const SocksStandIn&) = delete;
  SocksStandIn& operator=(const SocksStandIn&) = delete;
  SocksStandIn(SocksStandIn&&) = delete;
  SocksStandIn& operator=(SocksStandIn&&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::vector<std::string> targets() const {
    const std::lock_guard lock(mutex_);
    return targets_;
  }

 private:
  static bool read_exactly(int client, unsigned char* into, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
      const ssize_t n = ::recv(client, into + got, size - got, 0);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  }
  void serve(int client) {
    unsigned char greeting[2];
    if (!read_exactly(client, greeting, 2) || greeting[0] != 5) return;
    std::vector<unsigned char> methods(greeting[1]);
    if (!read_exactly(client, methods.data(), methods.size())) return;
    const unsigned char no_auth[] = {5, 0};
    if (::send(client, no_auth, sizeof no_auth, MSG_NOSIGNAL) != sizeof no_auth) return;
    unsigned char request[4];
    if (!read_exactly(client, request, 4)) return;
    std::string host;
    if (request[3] == 1 || request[3] == 4) {
      unsigned char address[16];
      const std::size_t size = request[3] == 1 ? 4 : 16;
      if (!read_exactly(client, address, size)) return;
      char text[INET6_ADDRSTRLEN] = {};
      ::inet_ntop(request[3] == 1 ? AF_INET : AF_INET6, address, text, sizeof text);
      host = request[3] == 1 ? text : std::string("[") + text + "]";
    } else if (request[3] == 3) {
      unsigned char size = 0;
      if (!read_exactly(client, &size, 1)) return;
      host.resize(size);
      if (!read_exactly(client, reinterpret_cast<unsigned char*>(host.data()), size)) return;
    }
    unsigned char port[2];
    if (!read_exactly(client, port, 2)) return;
    {
      const std::lock_guard lock(mutex_);
      targets_.push_back(host + ":" + std::to_string(port[0] * 256 + port[1]));
    }
    const unsigned char refused[] = {5, 5, 0, 1, 0, 0, 0, 0, 0, 0};
    (void)::send(client, refused, sizeof refused, MSG_NOSIGNAL);
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
};

// A function-local static is built on first call, so the server already exists when g_environment
// asks for its port during static initialization.
TestHttpServer& proxy() {
  static TestHttpServer server;
  return server;
}

SocksStandIn& socks() {
  static SocksStandIn server;
  return server;
}

std::string source() {
  const char* value = std::getenv("TIDEWELL_PROXY_SOURCE");
  return value == nullptr ? "environment" : value;
}

bool socks_source() { return source().ends_with("_socks"); }

// Where the proxy was asked to go: the HTTP proxy's request targets, the SOCKS proxy's hosts.
std::vector<std::string> proxy_targets() { return socks_source() ? socks().targets() : proxy().request_targets(); }

void set_desktop_proxy(const std::vector<std::string>& ignore_hosts, int port, const char* kind = "http") {
  GSettings* settings = g_settings_new("org.gnome.system.proxy");
  GSettings* child = g_settings_get_child(settings, kind);
  g_settings_set_string(child, "host", "127.0.0.1");
  g_settings_set_int(child, "port", port);
  std::vector<const char*> hosts;
  hosts.reserve(ignore_hosts.size() + 1);
  for (const auto& host : ignore_hosts) hosts.push_back(host.c_str());
  hosts.push_back(nullptr);
  g_settings_set_strv(settings, "ignore-hosts", hosts.data());
  g_settings_set_string(settings, "mode", "manual");
  g_settings_sync();
  g_object_unref(child);
  g_object_unref(settings);
}

// Set before the shell (and its web context and network process) is built.
const bool g_environment = [] {  // NOLINT(cert-err58-cpp): the stand-ins throw only when no socket can be had
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    unsetenv(name);
  }
  if (source().starts_with("desktop")) {
    setenv("GSETTINGS_BACKEND", "keyfile", 1);
    setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    // An ignore list that does not name localhost, as a person may well have.
    if (socks_source()) {
      set_desktop_proxy({"*.corp.example"}, socks().port(), "socks");
    } else {
      set_desktop_proxy({"*.corp.example"}, proxy().port());
    }
  } else if (socks_source()) {
    setenv("all_proxy", ("socks5://127.0.0.1:" + std::to_string(socks().port())).c_str(), 1);
  } else {
    setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy().port())).c_str(), 1);
    if (source() == "no_proxy_star") setenv("no_proxy", "*", 1);
  }
  return true;
}();

// run_js returns the result as JSON text, so the strings compared below carry their own quotes.
std::string body_text() { return run_js(main_view(), "return document.body ? document.body.textContent : '';"); }

// Spellings of loopback a URL can carry: addresses, which always reach the agent, then names,
// which reach it where the machine's resolver knows them. (WebKit itself refuses the
// unspecified addresses 0.0.0.0 and [::], which the settings keep direct as well.)
constexpr std::array<std::string_view, 5> kLoopbackAddresses = {"127.0.0.1", "127.0.0.2", "[::1]", "[::ffff:127.0.0.1]",
                                                                "[::ffff:7f00:1]"};
constexpr std::array<std::string_view, 5> kLoopbackNames = {"localhost", "LOCALHOST", "localhost.", "sub.localhost",
                                                            "localhost.localdomain"};

gboolean record_failure(WebKitWebView* /*view*/, WebKitLoadEvent /*event*/, gchar* uri, GError* /*error*/,
                        gpointer failed) {
  static_cast<std::vector<std::string>*>(failed)->emplace_back(uri);
  return TRUE;  // no error page, whose own load would end the next wait for a load
}

TEST(LoopbackProxy, EveryLoopbackSpellingComesDirectWhileOtherAddressesUseTheProxy) {
  TestHttpServer agent;
  agent.page("/", "<!DOCTYPE html><body>agent</body>");
  const std::string port = std::to_string(agent.port());
  std::vector<std::string> spellings(kLoopbackAddresses.begin(), kLoopbackAddresses.end());
  spellings.insert(spellings.end(), kLoopbackNames.begin(), kLoopbackNames.end());
  for (const auto& host : spellings) {
    proxy().page(std::string("http://").append(host).append(":").append(port).append("/"),
                 "<!DOCTYPE html><body>proxied</body>");
  }
  proxy().page("http://example.invalid/", "<!DOCTYPE html><body>proxied</body>");
  std::vector<std::string> failed;
  const gulong failures = g_signal_connect(main_view(), "load-failed", G_CALLBACK(record_failure), &failed);

  for (std::size_t row = 0; row < spellings.size(); ++row) {
    const auto& host = spellings[row];
    SCOPED_TRACE(host);
    const std::string target = "/?row=" + std::to_string(row);
    const std::string uri = std::string("http://").append(host).append(":").append(port).append(target);
    ASSERT_TRUE(load_and_wait(main_view(), uri));
    // The agent itself answered, or a name the resolver does not know went nowhere.
    const auto served = agent.request_targets();
    const bool answered = std::find(served.begin(), served.end(), target) != served.end();
    if (row < kLoopbackAddresses.size()) {
      EXPECT_TRUE(answered) << ::testing::PrintToString(served);
    } else {
      EXPECT_TRUE(answered || !failed.empty()) << ::testing::PrintToString(served);
    }
    failed.clear();
  }
  g_signal_handler_disconnect(main_view(), failures);
  for (const auto& target : proxy_targets()) {
    EXPECT_EQ(target.find(":" + port), std::string::npos) << "the proxy was asked for " << target;
  }
  if (source() == "no_proxy_star") {
    // No proxy for anything: the proxy is never asked.
    load_and_wait(main_view(), "http://example.invalid/");
    EXPECT_NE(body_text(), "\"proxied\"");
    EXPECT_TRUE(proxy().request_targets().empty());
    return;
  }
  // Everything else still goes through the configured proxy.
  ASSERT_TRUE(load_and_wait(main_view(), "http://example.invalid/"));
  if (socks_source()) {
    const auto asked = socks().targets();
    EXPECT_FALSE(asked.empty());
    for (const auto& target : asked) EXPECT_EQ(target, "example.invalid:80");
  } else {
    EXPECT_EQ(body_text(), "\"proxied\"");
  }
}

TEST(LoopbackProxy, AChangeOfTheDesktopsSettingsKeepsLoopbackDirect) {
  if (source() != "desktop") GTEST_SKIP() << "the desktop's HTTP proxy only";
  TestHttpServer agent;
  agent.page("/", "<!DOCTYPE html><body>agent</body>");
  const std::string port = std::to_string(agent.port());
  TestHttpServer other_proxy;
  other_proxy.page("http://localhost:" + port + "/", "<!DOCTYPE html><body>proxied</body>");
  other_proxy.page("http://example.invalid/", "<!DOCTYPE html><body>other proxy</body>");
  // Another proxy and an empty ignore list, changed while the application runs.
  set_desktop_proxy({}, other_proxy.port());
  ASSERT_TRUE(wait_until(
      [&] { return load_and_wait(main_view(), "http://example.invalid/") && body_text() == "\"other proxy\""; }, 30s))
      << "the change was not taken up";
  ASSERT_TRUE(load_and_wait(main_view(), "http://localhost:" + port + "/"));
  EXPECT_EQ(body_text(), "\"agent\"");
  for (const auto& target : other_proxy.request_targets()) {
    EXPECT_EQ(target.find(":" + port), std::string::npos) << "the proxy was asked for " << target;
  }
}

TEST(LoopbackProxy, TheDesktopsSettingsWrittenAgainUnchangedLeaveALoadInFlightAlone) {
  if (source() != "desktop") GTEST_SKIP() << "desktop settings only";
  // Every change of the session's proxy settings cancels the requests in flight; a value
  // written again changes nothing and must not cancel the page.
  Gate gate;  // outlives the server, whose route waits on it
  TestHttpServer agent;
  const OpenOnExit open_on_exit(gate);
  agent.page_after("/slow", gate, "<!DOCTYPE html><body>slow</body>");
  const std::string uri = "http://localhost:" + std::to_string(agent.port()) + "/slow";
  std::string failure;
  const gulong failed =
      g_signal_connect(main_view(), "load-failed",
                       G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
                         *static_cast<std::string*>(data) = error->message;
                         return FALSE;
                       }),
                       &failure);
  ASSERT_TRUE(main_window()->load_url(uri));
  ASSERT_TRUE(wait_until([&] { return agent.request_count() >= 1; }, 180s));
  GSettings* settings = g_settings_new("org.gnome.system.proxy");
  int notices = 0;
  g_signal_connect_swapped(settings, "changed", G_CALLBACK(+[](int* count) { ++*count; }), &notices);
  const std::string mode = [&] {
    gchar* value = g_settings_get_string(settings, "mode");
    std::string text(value);
    g_free(value);
    return text;
  }();
  g_settings_set_string(settings, "mode", mode.c_str());
  g_settings_sync();
  // The app hears the same notice on its own objects.
  EXPECT_TRUE(wait_until([&] { return notices >= 1; }, 30s)) << notices;
  // A change of settings, were one made, has reached the network process after this.
  ASSERT_TRUE(sync_with_network_process(main_view()));
  gate.open();
  const bool loaded = wait_until(
      [&] {
        const char* shown = webkit_web_view_get_uri(main_view());
        return !failure.empty() ||
               (shown != nullptr && uri == shown && webkit_web_view_is_loading(main_view()) == FALSE);
      },
      180s);
  g_signal_handler_disconnect(main_view(), failed);
  g_object_unref(settings);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(failure, "");
  EXPECT_EQ(body_text(), "\"slow\"");
}

TEST(LoopbackProxy, ThePlanFollowsTheDesktopSettings) {
  using shell::gtk::DesktopProxySettings;
  struct Case {
    DesktopProxySettings settings;
    bool planned;
    std::string default_proxy;
    std::vector<std::pair<std::string, std::string>> schemes;
    std::vector<std::string> extra_ignored;
  };
  const auto in_mode = [](const char* mode) {
    DesktopProxySettings s;
    s.mode = mode;
    return s;
  };
  const auto manual = [](auto&& edit) {
    DesktopProxySettings s;
    s.mode = "manual";
    edit(s);
    return s;
  };
  const Case cases[] = {
      {in_mode("none"), true, "", {}, {}},
      {in_mode("auto"), false, "", {}, {}},
      {manual([](auto& s) {
         s.http_host = "p";
         s.http_port = 3128;
         s.ignore_hosts = {"", " host.example "};
       }),
       true,
       "",
       {{"http", "http://p:3128"}},
       {"host.example"}},
      {manual([](auto& s) {
         s.http_host = "p";
         s.http_port = 3128;
         s.use_same_proxy = true;
       }),
       true,
       "http://p:3128",
       {{"http", "http://p:3128"}},
       {}},
      {manual([](auto& s) {
         s.https_host = "h";
         s.https_port = 443;
         s.socks_host = "s";
         s.socks_port = 1080;
         s.http_host = "nopeport";
       }),
       true,
       "socks://s:1080",
       {{"https", "http://h:443"}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings.mode + " " + c.settings.http_host);
    const auto plan = shell::gtk::proxy_plan_from_desktop(c.settings);
    ASSERT_EQ(plan.has_value(), c.planned);
    if (!plan) continue;
    EXPECT_EQ(plan->default_proxy, c.default_proxy);
    EXPECT_EQ(plan->schemes, c.schemes);
    std::vector<std::string> ignored(shell::gtk::kLoopbackHosts.begin(), shell::gtk::kLoopbackHosts.end());
    ignored.insert(ignored.end(), c.extra_ignored.begin(), c.extra_ignored.end());
    EXPECT_EQ(plan->ignore_hosts, ignored);
  }
}

TEST(LoopbackProxy, ThePlanFollowsTheEnvironment) {
  using Environment = std::map<std::string, std::string>;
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
      {{{"http_proxy", "http://p:1"}, {"no_proxy", "*"}}, true, "", {}, {}},
      {{{"all_proxy", "http://a:1"}, {"NO_PROXY", "a.example, *"}}, true, "", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(nlohmann::json(c.environment).dump());
    const auto plan = shell::gtk::proxy_plan_from_environment([&](const char* name) -> const char* {
      const auto found = c.environment.find(name);
      return found == c.environment.end() ? nullptr : found->second.c_str();
    });
    ASSERT_EQ(plan.has_value(), c.planned);
    if (!plan) continue;
    EXPECT_EQ(plan->default_proxy, c.default_proxy);
    EXPECT_EQ(plan->schemes, c.schemes);
    std::vector<std::string> ignored(shell::gtk::kLoopbackHosts.begin(), shell::gtk::kLoopbackHosts.end());
    ignored.insert(ignored.end(), c.extra_ignored.begin(), c.extra_ignored.end());
    EXPECT_EQ(plan->ignore_hosts, ignored);
  }
}

}  // namespace
}  // namespace tidewell_desktop::testing
