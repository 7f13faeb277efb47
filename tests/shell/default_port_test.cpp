// A page the native side loads with its scheme's default port written out is the window's own
// page: `https://host:443` is `https://host` (WebKit shows it as the latter), and `http://host:443`
// is not `http://host`. The pages come through proxies named by the environment (loopback would
// go direct): an HTTP proxy that answers every page, and a CONNECT proxy that answers the tunnel
// itself over TLS with a certificate made for the test.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/test_http_server.hpp"
#include "webview_harness.hpp"

namespace tidewell_desktop::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHost = "origin.test";

fs::path scratch() {
  const char* dir = std::getenv("TIDEWELL_TEST_SCRATCH");
  return dir != nullptr ? fs::path(dir) : fs::temp_directory_path();
}

// A certificate and key for kHost, made by openssl.
GTlsCertificate* test_certificate() {
  static GTlsCertificate* certificate = [] {
    const auto cert = scratch() / "origin-test-cert.pem";
    const auto key = scratch() / "origin-test-key.pem";
    const std::string subject = std::string("/CN=") + kHost;
    const std::string names = std::string("subjectAltName=DNS:") + kHost;
    std::vector<std::string> args = {
        "openssl", "req",        "-x509", "-newkey",    "ec",    "-pkeyopt", "ec_paramgen_curve:P-256",
        "-nodes",  "-days",      "2",     "-subj",      subject, "-addext",  names,
        "-keyout", key.string(), "-out",  cert.string()};
    std::vector<gchar*> argv;
    argv.reserve(args.size() + 1);
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    gint status = 0;
    if (g_spawn_sync(
            nullptr, argv.data(), nullptr,
            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
            nullptr, nullptr, nullptr, nullptr, &status, nullptr) == FALSE ||
        g_spawn_check_wait_status(status, nullptr) == FALSE) {
      return static_cast<GTlsCertificate*>(nullptr);
    }
    return g_tls_certificate_new_from_files(cert.c_str(), key.c_str(), nullptr);
  }();
  return certificate;
}

// An HTTPS proxy that ends every CONNECT tunnel itself: TLS with the test certificate, then one
// page for whatever is asked.
class TlsTunnelStandIn {
 public:
  explicit TlsTunnelStandIn(std::string body) : body_(std::move(body)), listener_(g_socket_listener_new()) {
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    GSocketAddress* bound = nullptr;
    g_socket_listener_add_address(listener_, address, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr, &bound,
                                  nullptr);
    if (bound != nullptr) port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_clear_object(&bound);
    g_object_unref(address);
    g_object_unref(loopback);
    cancellable_ = g_cancellable_new();
    thread_ = std::thread([this] { serve(); });
  }
  ~TlsTunnelStandIn() {
    g_cancellable_cancel(cancellable_);
    thread_.join();
    g_socket_listener_close(listener_);
    g_object_unref(listener_);
    g_object_unref(cancellable_);
  }
  TlsTunnelStandIn(const TlsTunnelStandIn&) = delete;
  TlsTunnelStandIn& operator=(const TlsTunnelStandIn&) = delete;
  TlsTunnelStandIn(TlsTunnelStandIn&&) = delete;
  TlsTunnelStandIn& operator=(TlsTunnelStandIn&&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  // The CONNECT targets, then the request line inside the tunnel, of each connection.
  [[nodiscard]] std::vector<std::string> seen() const {
    const std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  // Reads up to the end of a request head.
  std::string read_head(GInputStream* in) {
    std::string head;
    char c = 0;
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
      if (g_input_stream_read(in, &c, 1, cancellable_, nullptr) != 1) return {};
      head.push_back(c);
    }
    return head;
  }
  void note(const std::string& head) {
    const std::lock_guard lock(mutex_);
    seen_.push_back(head.substr(0, head.find("\r\n")));
  }
  void serve() {
    for (;;) {
      GSocketConnection* client = g_socket_listener_accept(listener_, nullptr, cancellable_, nullptr);
      if (client == nullptr) return;
      const std::string connect = read_head(g_io_stream_get_input_stream(G_IO_STREAM(client)));
      if (!connect.empty()) {
        note(connect);
        const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
        g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(client)), established.data(),
                                  established.size(), nullptr, cancellable_, nullptr);
        GIOStream* tls = g_tls_server_connection_new(G_IO_STREAM(client), test_certificate(), nullptr);
        if (tls != nullptr && g_tls_connection_handshake(G_TLS_CONNECTION(tls), cancellable_, nullptr) != FALSE) {
          const std::string request = read_head(g_io_stream_get_input_stream(tls));
          if (!request.empty()) {
            note(request);
            const std::string reply = TestHttpServer::head("text/html") + body_;
            g_output_stream_write_all(g_io_stream_get_output_stream(tls), reply.data(), reply.size(), nullptr,
                                      cancellable_, nullptr);
          }
          g_io_stream_close(tls, nullptr, nullptr);
        }
        g_clear_object(&tls);
      }
      g_io_stream_close(G_IO_STREAM(client), nullptr, nullptr);
      g_object_unref(client);
    }
  }

  std::string body_;
  GSocketListener* listener_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  std::uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> seen_;
};

TestHttpServer& http_proxy() {
  static TestHttpServer server;
  return server;
}

TlsTunnelStandIn& https_proxy() {
  static TlsTunnelStandIn server("<!DOCTYPE html><body>secure page</body>");
  return server;
}

// Before the shell is built: its network session takes the environment's proxies.
const bool g_proxies = [] {  // NOLINT(cert-err58-cpp): the servers' setup throws only when no socket can be had
  setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(http_proxy().port())).c_str(), 1);
  setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(https_proxy().port())).c_str(), 1);
  for (const char* name : {"no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
  return true;
}();

std::string shown_uri() {
  const char* uri = webkit_web_view_get_uri(main_view());
  return uri != nullptr ? uri : "";
}

std::string body_text() { return run_js(main_view(), "return document.body ? document.body.textContent : '';"); }

bool shows(const std::string& uri, const std::string& body) {
  return shown_uri() == uri && webkit_web_view_is_loading(main_view()) == FALSE && body_text() == body;
}

TEST(DefaultPorts, AnHttpsPageAskedForWithPort443IsTheWindowsOwn) {
  ASSERT_NE(test_certificate(), nullptr) << "openssl made no certificate";
  webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(main_view()), test_certificate(),
                                                    kHost);
  ASSERT_TRUE(main_window()->load_url(std::string("https://") + kHost + ":443/"));
  // WebKit drops the default port; the page is shown all the same.
  EXPECT_TRUE(wait_until([] { return shows(std::string("https://") + kHost + "/", "\"secure page\""); }, 60s))
      << shown_uri() << " " << ::testing::PrintToString(https_proxy().seen());
  // Asked for through the tunnel and nothing else (on a starved machine the stalled-load watch
  // may have asked for the same page again).
  const auto seen = https_proxy().seen();
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()),
            (std::set<std::string>{std::string("CONNECT ") + kHost + ":443 HTTP/1.1", "GET / HTTP/1.1"}))
      << ::testing::PrintToString(seen);
}

TEST(DefaultPorts, PlainHttpOnPort443IsAnotherOriginThanOnPort80) {
  const std::string own = std::string("http://") + kHost + ":443/";
  const std::string port_80 = std::string("http://") + kHost + "/";
  http_proxy().page(own, "<!DOCTYPE html><body>own page</body>");
  http_proxy().page(port_80, "<!DOCTYPE html><body>port 80</body>");
  ASSERT_TRUE(main_window()->load_url(own));
  ASSERT_TRUE(wait_until([&] { return shows(own, "\"own page\""); }, 60s)) << shown_uri();

  // The page moves the window to port 80 by itself: another origin, refused once it answers.
  (void)run_js(main_view(), "location.href = " + js_string(port_80) + "; return null;");
  ASSERT_TRUE(wait_until(
      [&] {
        const auto targets = http_proxy().request_targets();
        return std::find(targets.begin(), targets.end(), port_80) != targets.end() &&
               webkit_web_view_is_loading(main_view()) == FALSE;
      },
      60s));
  EXPECT_EQ(shown_uri(), own);
  EXPECT_EQ(body_text(), "\"own page\"");
}

}  // namespace
}  // namespace tidewell_desktop::testing
