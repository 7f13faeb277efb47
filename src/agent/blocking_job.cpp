#include "agent/blocking_job.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tidewell_desktop {
namespace {

boost::asio::awaitable<bool> run_job(std::function<bool()> job) {
  try {
    co_return job();
  } catch (...) {
    co_return false;
  }
}

}  // namespace

// Awaitables are built in statements of their own throughout the agent tasks: GCC 12 may
// destroy a temporary that lives across a co_await twice.
boost::asio::awaitable<bool> await_blocking(boost::asio::any_io_executor pool, std::function<bool()> job) {
  try {
    auto on_pool = boost::asio::co_spawn(pool, run_job(std::move(job)), boost::asio::use_awaitable);
    co_return co_await std::move(on_pool);
  } catch (...) {
    co_return false;
  }
}

}  // namespace tidewell_desktop
