/*
 * Polls the agent over HTTP in a coroutine, one request at a time, with a capped timer wait after
 * each failure.
 */
#include "agent/agent_probe.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tidewell_desktop {

std::chrono::milliseconds timer_duration(std::uint64_t milliseconds) {
  // A century: far beyond any real pause, well below where nanosecond clocks overflow.
  static constexpr std::uint64_t kMax = 100ULL * 365 * 24 * 3600 * 1000;
  // The cap applies before the cast, as a count above the signed 64-bit maximum would otherwise
  // turn negative.
  return std::chrono::milliseconds(static_cast<std::int64_t>(milliseconds < kMax ? milliseconds : kMax));
}

boost::asio::awaitable<void> pause_for(std::uint64_t milliseconds) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, timer_duration(milliseconds));
  boost::system::error_code ignored;
  // A wait error lands in ignored instead of being thrown.
  co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
}

// The client is held by reference and must outlive the awaitable; url is the coroutine's own copy.
boost::asio::awaitable<bool> probe_agent(const HttpClient& client, std::string url, std::uint32_t attempts,
                                         std::uint64_t interval_ms) {
  for (std::uint32_t sent = 0; sent < attempts; ++sent) {
    auto request = client.get_succeeds(url);
    if (co_await std::move(request)) co_return true;
    auto pause = pause_for(interval_ms);
    co_await std::move(pause);
  }
  co_return false;
}

}  // namespace tidewell_desktop
