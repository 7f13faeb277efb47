// The one translation unit that includes Beast: it compiles slowly, so keep it alone.
#include "agent/http_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/system/error_code.hpp>
#include <cctype>
#include <memory>
#include <utility>

namespace tidewell_desktop {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Callers fill either `name` or `addresses`; with a name, perform() appends the resolved endpoints
// to `addresses`.
struct Request {
  std::optional<std::pair<std::string, std::string>> name;  // host and port still to resolve
  std::vector<tcp::endpoint> addresses;
  std::string host_header;
  std::string target;
};

// Shared by the waiting caller, the exchange and its deadline. Everything but `outcome` is
// touched on `strand` only; the first of exchange and deadline to settle decides.
struct Exchange {
  // The channel holds one result, so settle() can deliver it even before the caller has started to
  // receive.
  explicit Exchange(asio::strand<asio::any_io_executor> s)
      : strand(s), resolver(s), socket(s), deadline(s), outcome(s, 1) {}

  // Only the first call sends; a later one is dropped, so a late answer cannot follow a timeout.
  void settle(bool answered) {
    if (settled) return;
    settled = true;
    outcome.try_send(error_code{}, answered);
  }

  asio::strand<asio::any_io_executor> strand;
  tcp::resolver resolver;
  tcp::socket socket;
  asio::steady_timer deadline;
  asio::experimental::concurrent_channel<void(error_code, bool)> outcome;
  bool settled = false;
};

// Runs the steps on the strand and returns true only for a 2xx answer. The deadline handler can
// run during any co_await, hence the check of `settled` next to `ec` after each one: a step may
// have completed without an error just before the deadline fired.
asio::awaitable<bool> perform(Exchange& x, Request request) {
  error_code ec;
  // Errors land in `ec` instead of being thrown. All steps share it, so it must be read before the
  // next step overwrites it.
  auto token = asio::redirect_error(asio::use_awaitable, ec);

  if (request.name) {
    const auto results = co_await x.resolver.async_resolve(request.name->first, request.name->second, token);
    if (ec || x.settled) co_return false;
    for (const auto& entry : results) request.addresses.push_back(entry.endpoint());
  }
  // Reached with an empty list when get_succeeds_at() was given no addresses.
  if (request.addresses.empty()) co_return false;

  // Each address in turn until one accepts (both IPv4 and IPv6 for "localhost").
  co_await asio::async_connect(x.socket, request.addresses, token);
  if (ec || x.settled) co_return false;

  // 11 is Beast's notation for HTTP/1.1.
  http::request<http::empty_body> get{http::verb::get, request.target, 11};
  get.set(http::field::host, request.host_header);
  co_await http::async_write(x.socket, get, token);
  if (ec || x.settled) co_return false;

  // Only the head is read; whatever body follows is left on the wire and dropped with the socket.
  boost::beast::flat_buffer buffer;
  http::response_parser<http::empty_body> parser;
  co_await http::async_read_header(x.socket, buffer, parser, token);
  if (ec || x.settled) co_return false;

  const unsigned status = parser.get().result_int();
  // 204 counts as success; 301 does not, and the redirect is not followed.
  co_return status >= 200 && status <= 299;
}

// Owns the exchange from arming the deadline to closing the socket. Holding `x` by shared_ptr
// keeps the state alive even when the caller has already received its result and moved on.
asio::awaitable<void> run_exchange(std::shared_ptr<Exchange> x, Request request,
                                   std::optional<std::chrono::milliseconds> limit) {
  if (limit) {
    x->deadline.expires_after(*limit);
    // Without an error the timer really expired, yet the exchange may have settled while this
    // handler was queued, so both are checked.
    x->deadline.async_wait([x](const error_code& ec) {
      if (ec || x->settled) return;
      // Settling comes before cancelling: the caller gets its false at the limit and need not wait
      // for the interrupted step to unwind.
      x->settle(false);
      // Wake whatever the exchange is waiting on so it ends soon.
      x->resolver.cancel();
      error_code ignored;
      x->socket.close(ignored);
    });
  }
  bool answered = false;
  try {
    auto performed = perform(*x, std::move(request));
    // perform() only borrows the Exchange; the shared_ptr in this frame keeps it valid while
    // suspended.
    answered = co_await std::move(performed);
  } catch (...) {
    answered = false;
  }
  // Has no effect if the deadline settled first.
  x->settle(answered);
  // Ends the timer wait early; otherwise its handler would hold the Exchange until the limit ran
  // out.
  x->deadline.cancel();
  error_code ignored;
  x->socket.close(ignored);
}

// The caller waits on the channel, not on the exchange coroutine, which is what lets a timeout
// return before the exchange has wound down. Any failure to set this up counts as false.
asio::awaitable<bool> exchange(Request request, std::optional<std::chrono::milliseconds> limit) {
  try {
    // The strand sits on top of the caller's executor, so deadline and exchange never run at the
    // same time even if several threads serve it.
    auto executor = co_await asio::this_coro::executor;
    auto x = std::make_shared<Exchange>(asio::make_strand(executor));
    asio::co_spawn(x->strand, run_exchange(x, std::move(request), limit), asio::detached);
    co_return co_await x->outcome.async_receive(asio::use_awaitable);
  } catch (...) {
    co_return false;
  }
}

bool all_digits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::optional<HttpUrl> parse_http_url(std::string_view url) {
  static constexpr std::string_view kScheme = "http://";
  if (url.size() < kScheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return std::nullopt;
  }
  url.remove_prefix(kScheme.size());
  if (const auto hash = url.find('#'); hash != std::string_view::npos) url = url.substr(0, hash);

  const auto authority_end = url.find_first_of("/?");
  HttpUrl parts;
  const std::string_view authority = url.substr(0, authority_end);
  // An '@' would mean user information, which is not supported.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  parts.authority = std::string(authority);

  std::string_view port;
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    parts.host = std::string(authority.substr(1, close - 1));
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      // Only a port may follow the bracket: "[::1]8080" is refused.
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else {
    // Splits at the first colon. An IPv6 address without brackets is refused below: "fe80::1"
    // leaves ":1" as the port, which is not all digits.
    const auto colon = authority.find(':');
    parts.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (parts.host.empty()) return std::nullopt;
  // Must precede std::stoul: with at most five digits the number is 99999 or less and the
  // conversion cannot throw.
  if (!all_digits(port) || port.size() > 5) return std::nullopt;
  if (!port.empty() && std::stoul(std::string(port)) > 65535) return std::nullopt;
  parts.port = port.empty() ? "80" : std::string(port);

  if (authority_end == std::string_view::npos) {
    parts.target = "/";
  } else {
    const std::string_view rest = url.substr(authority_end);
    parts.target = rest.front() == '?' ? "/" + std::string(rest) : std::string(rest);
  }
  return parts;
}

Result<HttpClient> HttpClient::create(std::chrono::milliseconds time_limit) {
  // Zero is refused as well as negative limits.
  if (time_limit <= std::chrono::milliseconds::zero()) return make_error("the request time limit must be positive");
  return HttpClient(time_limit);
}

boost::asio::awaitable<bool> HttpClient::get_succeeds(std::string url) const {
  auto parts = parse_http_url(url);
  if (!parts) co_return false;
  Request request;
  // Setting `name` is what makes perform() resolve the host.
  request.name.emplace(std::move(parts->host), std::move(parts->port));
  request.host_header = std::move(parts->authority);
  request.target = std::move(parts->target);
  auto answered = exchange(std::move(request), time_limit_);
  co_return co_await std::move(answered);
}

// Leaves `name` unset, so nothing is resolved. `target` is sent as given, without the "/" default
// of parse_http_url().
boost::asio::awaitable<bool> HttpClient::get_succeeds_at(std::vector<boost::asio::ip::tcp::endpoint> addresses,
                                                         std::string host, std::string target) const {
  Request request;
  request.addresses = std::move(addresses);
  request.host_header = std::move(host);
  request.target = std::move(target);
  auto answered = exchange(std::move(request), time_limit_);
  co_return co_await std::move(answered);
}

HttpClient make_agent_client(std::chrono::milliseconds time_limit) {
  auto built = HttpClient::create(time_limit);
  // Happens for a limit of zero or less; run_exchange() then arms no deadline.
  if (!built) return HttpClient::unlimited();  // the error is dropped on purpose
  return std::move(built).value();
}

}  // namespace tidewell_desktop
