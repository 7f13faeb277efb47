#include "agent/blocking_pool.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tidewell_desktop {
namespace {

boost::asio::awaitable<bool> run_job(std::function<bool()> job, std::atomic<std::size_t>& in_flight) {
  struct Done {
    std::atomic<std::size_t>& count;
    ~Done() { --count; }
  } done{in_flight};
  try {
    co_return job();
  } catch (...) {
    co_return false;
  }
}

}  // namespace

// Awaitables are built in statements of their own throughout the agent tasks: GCC 12 may
// destroy a temporary that lives across a co_await twice.
boost::asio::awaitable<bool> await_blocking(BlockingPool& pool, std::function<bool()> job) {
  try {
    ++pool.in_flight_;
    auto on_pool = boost::asio::co_spawn(pool.pool_.get_executor(), run_job(std::move(job), pool.in_flight_),
                                         boost::asio::use_awaitable);
    co_return co_await std::move(on_pool);
  } catch (...) {
    co_return false;
  }
}

}  // namespace tidewell_desktop
