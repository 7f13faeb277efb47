// A small agent for development and tests: the status endpoint the app checks, a demo web
// interface that exercises the desktop shell, and switches to make the status fail.
//
//   tidewell-dev-agent [--port N] [--log FILE]
//
// Without --port it listens on the agent port the app would use. --log (or
// TIDEWELL_DEV_AGENT_LOG) appends one JSON line per event, "ui-loaded" included.
#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/linux/linux_paths.hpp"
#include "core/macos/macos_paths.hpp"
#include "core/settings.hpp"
#include "demo_ui.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Response = http::response<http::string_body>;

// Serves a small HTTP interface on the loopback addresses from one thread. main settles the port,
// opens the acceptors and runs the io_context; accept starts a serve coroutine per connection, and
// serve passes each request to handle, which answers from the shared Agent. Agent needs no locks,
// because its state is touched only from that thread. A shutdown request just sets a flag: serve
// calls the stop function once the write of the answer has finished, and SIGINT and SIGTERM lead
// to the same function.
constexpr auto kToken = asio::as_tuple(asio::use_awaitable);
// Renewed before each read, so it bounds one request with its answer, not the life of the
// connection.
constexpr auto kIdleConnectionLimit = std::chrono::seconds(60);
// The error text for /api/fail repeats this number, so the two must change together.
constexpr unsigned kMaxFailSeconds = 3600;
// Sent by the demo page with every POST; a page of another origin cannot add it without a
// preflight, which this agent never grants.
constexpr std::string_view kPostHeader = "X-Tidewell-Dev-Agent";

// Wall clock, for timestamps that can be compared with other logs; durations use the steady Clock
// instead, which clock changes do not move.
std::int64_t unix_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class Agent {
 public:
  Agent(std::uint16_t port, std::FILE* event_log) : port_(port), event_log_(event_log) {}

  // Takes the event by value to add the time to it. Both outputs are flushed per line, so a test
  // that follows them sees an event at once.
  void note(nlohmann::json event) {
    event["unix_ms"] = unix_ms();
    const std::string line = event.dump();
    std::printf("tidewell-dev-agent: %s\n", line.c_str());
    std::fflush(stdout);
    if (event_log_ != nullptr) {
      std::fprintf(event_log_, "%s\n", line.c_str());
      std::fflush(event_log_);
    }
  }

  // Rounds up, so 0 means strictly "not failing": with 200 ms left it returns 1, and handle still
  // answers 503.
  [[nodiscard]] unsigned failing_seconds_left() const {
    if (!failing_until_) return 0;
    const auto left = *failing_until_ - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    return static_cast<unsigned>(std::chrono::ceil<std::chrono::seconds>(left).count());
  }

  // Replaces a window already running rather than extending it. With 0 the end is now, so failing
  // stops at once.
  void fail_for(unsigned seconds) { failing_until_ = Clock::now() + std::chrono::seconds(seconds); }

  void ui_loaded() {
    loads_.push_back(unix_ms());
    note({{"event", "ui-loaded"},
          {"since_start_ms", std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count()}});
  }
  [[nodiscard]] const std::vector<std::int64_t>& loads() const { return loads_; }

  // Status requests of the desktop app, and those answered as failing: tests line their steps
  // up with the app's health checks by these.
  void status_asked(bool failing) {
    ++status_requests_;
    if (failing) ++failed_status_requests_;
  }
  [[nodiscard]] std::uint64_t status_requests() const { return status_requests_; }
  [[nodiscard]] std::uint64_t failed_status_requests() const { return failed_status_requests_; }
  [[nodiscard]] std::uint16_t port() const { return port_; }

  // Set by handle and read by serve after it, on whichever connection; from then on no answer
  // keeps its connection open.
  bool shutdown_requested = false;

 private:
  // The port really bound, which differs from the requested one when that was 0. The Host check
  // compares against it.
  std::uint16_t port_;
  // Borrowed from main, which opens and closes it; null when no log was asked for.
  std::FILE* event_log_;
  Clock::time_point started_ = Clock::now();
  // Empty until the first fail_for; afterwards it may lie in the past, which counts as not
  // failing.
  std::optional<Clock::time_point> failing_until_;
  std::vector<std::int64_t> loads_;
  std::uint64_t status_requests_ = 0;
  std::uint64_t failed_status_requests_ = 0;
};

// Builds the answer with the version and keep-alive wish of the request. prepare_payload comes
// after the body is set, since it derives Content-Length from it.
Response reply(const http::request<http::string_body>& request, http::status status, std::string content_type,
               std::string body) {
  Response response{status, request.version()};
  response.set(http::field::server, "tidewell-dev-agent");
  response.set(http::field::content_type, content_type);
  response.set(http::field::cache_control, "no-store");
  response.keep_alive(request.keep_alive());
  response.body() = std::move(body);
  response.prepare_payload();
  return response;
}

Response json_reply(const http::request<http::string_body>& request, http::status status, const nlohmann::json& body) {
  return reply(request, status, "application/json", body.dump());
}

// Finds the first "seconds=" pair and requires its whole value to be a number. "a=1&seconds=30"
// skips "a=1" and gives 30; "seconds=", "seconds=-1", "seconds=30x" and a value too large for
// unsigned give nullopt, as does a missing key.
std::optional<unsigned> query_seconds(std::string_view query) {
  static constexpr std::string_view kKey = "seconds=";
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (pair.starts_with(kKey)) {
      const std::string_view value = pair.substr(kKey.size());
      unsigned seconds = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
      if (error != std::errc{} || end != value.data() + value.size()) return std::nullopt;
      return seconds;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// A page under DNS rebinding reaches this port with its own name in Host, and the browser
// treats it as that page's origin: only loopback names and addresses with our port are served.
bool host_is_loopback(std::string_view host, std::uint16_t port) {
  std::string_view name = host;
  std::string_view port_text;
  const auto colon = host.rfind(':');
  // A colon followed by "]" belongs to an IPv6 address, not to a port. "[::1]" stays whole, while
  // "[::1]:8080" splits into "[::1]" and "8080".
  if (colon != std::string_view::npos && host.find(']', colon) == std::string_view::npos) {
    name = host.substr(0, colon);
    port_text = host.substr(colon + 1);
  }
  const std::string expected = std::to_string(port);
  // A Host without a port means the HTTP default, so plain "localhost" passes only if the agent
  // listens on 80.
  if (port_text.empty() ? port != 80 : port_text != expected) return false;
  const auto equals_ignoring_case = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
  };
  return equals_ignoring_case(name, "localhost") || name == "127.0.0.1" || name == "[::1]";
}

// The Host and POST header checks come before the routing, so a refused request changes no state.
// Nothing here suspends, so requests on other connections cannot interleave with it.
Response handle(Agent& agent, const http::request<http::string_body>& request) {
  const std::string_view target = request.target();
  const auto question = target.find('?');
  const std::string_view path = target.substr(0, question);
  const std::string_view query = question == std::string_view::npos ? "" : target.substr(question + 1);
  const bool get = request.method() == http::verb::get;
  const bool post = request.method() == http::verb::post;
  // A 405 answer has to name the permitted methods in Allow.
  const auto method_not_allowed = [&](const char* allow) {
    auto response = json_reply(request, http::status::method_not_allowed, {{"error", "method not allowed"}});
    response.set(http::field::allow, allow);
    return response;
  };
  if (!host_is_loopback(request[http::field::host], agent.port())) {
    return json_reply(request, http::status::forbidden,
                      {{"error", "Host must be localhost:" + std::to_string(agent.port())}});
  }
  if (post && request[kPostHeader] != "1") {
    return json_reply(request, http::status::forbidden, {{"error", std::string(kPostHeader) + ": 1 required"}});
  }

  if (path == "/" || path == "/index.html") {
    if (!get) return method_not_allowed("GET");
    return reply(request, http::status::ok, "text/html; charset=utf-8", std::string(tidewell_dev_agent::demo_ui()));
  }
  if (path == "/api/status") {
    if (!get) return method_not_allowed("GET");
    // Read once, so that the counter and the answer agree even if the window ends in between.
    const unsigned left = agent.failing_seconds_left();
    // The app's client sends no User-Agent; browsers (the demo page polls) and HTTP tools do.
    if (request.find(http::field::user_agent) == request.end()) agent.status_asked(left > 0);
    if (left > 0) {
      return json_reply(request, http::status::service_unavailable, {{"status", "failing"}, {"seconds_left", left}});
    }
    return json_reply(request, http::status::ok, {{"status", "ok"}, {"port", agent.port()}});
  }
  if (path == "/api/fail") {
    if (!post) return method_not_allowed("POST");
    const auto seconds = query_seconds(query);
    if (!seconds || *seconds > kMaxFailSeconds) {
      return json_reply(request, http::status::bad_request, {{"error", "seconds must be 0 to 3600"}});
    }
    agent.fail_for(*seconds);
    agent.note({{"event", "fail"}, {"seconds", *seconds}});
    return json_reply(request, http::status::ok, {{"failing_for", *seconds}});
  }
  if (path == "/api/loaded") {
    if (post) {
      agent.ui_loaded();
      return json_reply(request, http::status::ok, {{"count", agent.loads().size()}});
    }
    if (!get) return method_not_allowed("GET, POST");
    return json_reply(request, http::status::ok, {{"count", agent.loads().size()}, {"unix_ms", agent.loads()}});
  }
  if (path == "/api/status-requests") {
    if (!get) return method_not_allowed("GET");
    return json_reply(request, http::status::ok,
                      {{"count", agent.status_requests()}, {"failed", agent.failed_status_requests()}});
  }
  if (path == "/api/shutdown") {
    if (!post) return method_not_allowed("POST");
    // Stopping here would lose the answer; serve acts on the flag after writing it.
    agent.shutdown_requested = true;
    return json_reply(request, http::status::ok, {{"stopping", true}});
  }
  return json_reply(request, http::status::not_found, {{"error", "not found"}});
}

// Runs detached, so it owns its socket and its copy of stop; agent is a reference and must outlive
// the io_context's run.
asio::awaitable<void> serve(Agent& agent, tcp::socket socket, std::function<void()> stop) {
  beast::tcp_stream stream(std::move(socket));
  // Kept across requests, because a read may already have taken in bytes of the next one.
  beast::flat_buffer buffer;
  for (;;) {
    stream.expires_after(kIdleConnectionLimit);
    http::request<http::string_body> request;
    auto [read_error, read_bytes] = co_await http::async_read(stream, buffer, request, kToken);
    // kToken delivers errors as values instead of exceptions. A client that closed, a timeout and
    // a malformed request all end the connection here.
    if (read_error) break;
    Response response = handle(agent, request);
    const bool keep_alive = response.keep_alive() && !agent.shutdown_requested;
    response.keep_alive(keep_alive);
    auto [write_error, written] = co_await http::async_write(stream, response, kToken);
    // Checked before write_error, so the agent stops even if the client left without waiting for
    // its answer.
    if (agent.shutdown_requested) {
      stop();
      break;
    }
    if (write_error || !keep_alive) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
}

// Accepts until its acceptor is closed, which is how stop ends it. Other errors concern a single
// attempt, so the loop goes on.
asio::awaitable<void> accept(Agent& agent, tcp::acceptor& acceptor, std::function<void()> stop) {
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(kToken);
    if (error) {
      if (error == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      continue;
    }
    asio::co_spawn(acceptor.get_executor(), serve(agent, std::move(socket), stop), asio::detached);
  }
}

// Returns true with the acceptor listening, or false with the reason in error and the acceptor
// closed.
bool open_acceptor(tcp::acceptor& acceptor, const tcp::endpoint& endpoint, beast::error_code& error) {
  acceptor.open(endpoint.protocol(), error);
  if (error) return false;
  // Lets a restarted agent bind its port while connections of the previous run linger in
  // TIME_WAIT.
  acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (endpoint.protocol() == tcp::v6()) acceptor.set_option(asio::ip::v6_only(true), error);
  acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    beast::error_code ignored;
    acceptor.close(ignored);
    return false;
  }
  return true;
}

// Returns the exit status, so that main can print and leave in one statement.
int usage(const char* message) {
  std::fprintf(stderr, "tidewell-dev-agent: %s\nusage: tidewell-dev-agent [--port N] [--log FILE]\n", message);
  return 2;
}

// The settings places of the platform layer the app beside this agent was built with, so that
// both settle on the same port.
tidewell_desktop::SettingsLocations app_settings_locations() {
#if TIDEWELL_LINUX_LAYER
  return tidewell_desktop::settings_locations(tidewell_desktop::linux_system_paths());
#else
  return tidewell_desktop::settings_locations(tidewell_desktop::macos_system_paths());
#endif
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::uint16_t> port;
  std::optional<std::string> log_path;
  // Read before the arguments, so --log overrides it; an empty variable counts as unset.
  if (const char* from_env = std::getenv("TIDEWELL_DEV_AGENT_LOG"); from_env != nullptr && *from_env != '\0') {
    log_path = from_env;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // An option given last without its value fails this test and is reported as an unknown
    // argument.
    if (arg == "--port" && i + 1 < argc) {
      const std::string_view text = argv[++i];
      unsigned value = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
      // Parsed as unsigned so that 70000 is rejected here; cast straight to 16 bits it would
      // become 4464.
      if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value > 65535) {
        return usage("--port needs a number from 0 to 65535");
      }
      port = static_cast<std::uint16_t>(value);
    } else if (arg == "--log" && i + 1 < argc) {
      log_path = argv[++i];
    } else {
      return usage(("unknown argument: " + std::string(arg)).c_str());
    }
  }
  if (!port) port = tidewell_desktop::read_agent_port(app_settings_locations());

  std::FILE* event_log = nullptr;
  if (log_path) {
    event_log = std::fopen(log_path->c_str(), "a");
    if (event_log == nullptr) return usage(("cannot open log file " + *log_path).c_str());
  }

  asio::io_context io(1);
  // localhost: the loopback address of both families; IPv6 is optional.
  tcp::acceptor v4(io);
  tcp::acceptor v6(io);
  beast::error_code error;
  if (!open_acceptor(v4, {asio::ip::address_v4::loopback(), *port}, error)) {
    std::fprintf(stderr, "tidewell-dev-agent: cannot listen on 127.0.0.1:%u: %s\n", *port, error.message().c_str());
    return 1;
  }
  // With port 0 the system picks one. IPv6 then asks for the same number, so that "localhost"
  // works whichever family a client tries.
  const std::uint16_t bound = v4.local_endpoint().port();
  const bool has_v6 = open_acceptor(v6, {asio::ip::address_v6::loopback(), bound}, error);

  Agent agent(bound, event_log);
  asio::signal_set signals(io, SIGINT, SIGTERM);
  // Closing the acceptors ends the accept loops, and io.stop() makes run return even while idle
  // connections are still open.
  const auto stop = [&] {
    beast::error_code ignored;
    v4.close(ignored);
    v6.close(ignored);
    signals.cancel(ignored);
    io.stop();
  };
  signals.async_wait([&](const beast::error_code& signal_error, int) {
    // A wait cancelled by stop completes with an error and must not stop again.
    if (!signal_error) stop();
  });
  asio::co_spawn(io, accept(agent, v4, stop), asio::detached);
  if (has_v6) asio::co_spawn(io, accept(agent, v6, stop), asio::detached);

  // Written once the sockets listen, so a test may connect as soon as it reads this line, and
  // learns the chosen port from it.
  agent.note({{"event", "listening"},
              {"port", bound},
              {"ipv6", has_v6},
              {"url", "http://localhost:" + std::to_string(bound) + "/"}});
  io.run();
  agent.note({{"event", "stopped"}});
  // Closed only after the last note, which still writes to it.
  if (event_log != nullptr) std::fclose(event_log);
  return 0;
}
