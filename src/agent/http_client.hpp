// The agent's status check over HTTP: GET, one time limit for the whole exchange up to the
// response head, 2xx counts, the body is never read.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace tidewell_desktop {

inline constexpr std::chrono::milliseconds kAgentRequestTimeLimit{3000};

class HttpClient {
 public:
  // A client whose requests give up after `time_limit`; a limit that is not positive is refused.
  [[nodiscard]] static Result<HttpClient> create(std::chrono::milliseconds time_limit);
  // A client without a time limit: only the transport's own errors end a request.
  [[nodiscard]] static HttpClient unlimited() { return HttpClient(std::nullopt); }

  [[nodiscard]] std::optional<std::chrono::milliseconds> time_limit() const { return time_limit_; }

  // True when `url` (http only) answers with a status from 200 to 299 in time. Every address
  // the host resolves to is tried in turn. Every failure is false and nothing is logged.
  [[nodiscard]] boost::asio::awaitable<bool> get_succeeds(std::string url) const;

  // The same exchange against addresses already known; `host` goes into the Host header.
  [[nodiscard]] boost::asio::awaitable<bool> get_succeeds_at(std::vector<boost::asio::ip::tcp::endpoint> addresses,
                                                             std::string host, std::string target) const;

 private:
  explicit HttpClient(std::optional<std::chrono::milliseconds> time_limit) : time_limit_(time_limit) {}

  std::optional<std::chrono::milliseconds> time_limit_;
};

// The client each agent task builds once: limited to `time_limit`, or without a limit when
// such a client cannot be built.
[[nodiscard]] HttpClient make_agent_client(std::chrono::milliseconds time_limit = kAgentRequestTimeLimit);

// Parts of an http URL; nothing for any other scheme or a malformed URL.
struct HttpUrl {
  std::string host;       // without IPv6 brackets
  std::string port;       // "80" when the URL names none
  std::string authority;  // as written, for the Host header
  std::string target;     // path and query, "/" when empty
  friend bool operator==(const HttpUrl&, const HttpUrl&) = default;
};
[[nodiscard]] std::optional<HttpUrl> parse_http_url(std::string_view url);

}  // namespace tidewell_desktop
