// One bounded wait for the agent: up to `attempts` requests, a pause after each failure.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <string>

#include "agent/http_client.hpp"

namespace tidewell_desktop {

// True as soon as one request is answered. The pause follows every failed request, the last
// one included, so a failed probe lasts at least attempts x interval; 0 attempts sends nothing.
[[nodiscard]] boost::asio::awaitable<bool> probe_agent(const HttpClient& client, std::string url,
                                                       std::uint32_t attempts, std::uint64_t interval_ms);

// Milliseconds as a timer duration, capped so that no deadline computation can overflow.
[[nodiscard]] std::chrono::milliseconds timer_duration(std::uint64_t milliseconds);

// Suspends the calling task for that long.
[[nodiscard]] boost::asio::awaitable<void> pause_for(std::uint64_t milliseconds);

}  // namespace tidewell_desktop
