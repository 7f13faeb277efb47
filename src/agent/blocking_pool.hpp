// The pool for blocking work (a dialog, a privileged run, a service query), and how a task
// awaits a job on it.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstddef>
#include <functional>

namespace tidewell_desktop {

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t threads) : pool_(threads) {}

  // Jobs not yet started never start; running ones finish on their own.
  void stop() { pool_.stop(); }
  void join() { pool_.join(); }
  // True when no job is waiting or running.
  [[nodiscard]] bool idle() const { return in_flight_.load() == 0; }

 private:
  friend boost::asio::awaitable<bool> await_blocking(BlockingPool& pool, std::function<bool()> job);

  boost::asio::thread_pool pool_;
  std::atomic<std::size_t> in_flight_{0};
};

// Runs job on the pool and resumes the caller on its own executor with the result. A job
// that throws, or that the pool gives up on, counts as false.
[[nodiscard]] boost::asio::awaitable<bool> await_blocking(BlockingPool& pool, std::function<bool()> job);

}  // namespace tidewell_desktop
