#include "agent/task_pools.hpp"

#include <atomic>
#include <boost/asio/post.hpp>
#include <exception>
#include <string>
#include <thread>

#include "agent/task_pools_impl.hpp"
#include "core/log.hpp"

namespace tidewell_desktop {
namespace {

void log_escaped(std::string_view what) {
  log::error(log::kDefaultTarget, std::string("Background job failed: ").append(what));
}

void run_worker(boost::asio::io_context& io) {
  // A handler that throws would end io.run(); the worker picks up the remaining work.
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      log_escaped(e.what());
    } catch (...) {
      log_escaped("unknown error");
    }
  }
}

std::atomic<std::size_t> abandoned_count{0};

// Lets a TaskPools whose blocking job is still running end in the background: the job's
// thread is joined and the rest released once the job returns, unless the process ends first.
void abandon(std::unique_ptr<TaskPools::Impl> impl) {
  ++abandoned_count;
  TaskPools::Impl* left = impl.release();
  try {
    std::thread([left] {
      std::unique_ptr<TaskPools::Impl> owned(left);
      owned->blocking.join();
      owned.reset();
      --abandoned_count;
    }).detach();
  } catch (...) {
    // Without a thread to wait on the job, everything stays as it is until the process ends.
  }
}

}  // namespace

TaskPools::TaskPools() : impl_(std::make_unique<Impl>()) {
  try {
    impl_->workers.reserve(kTaskWorkerThreads);
    for (std::size_t i = 0; i < kTaskWorkerThreads; ++i) {
      impl_->workers.emplace_back([io = &impl_->io] { run_worker(*io); });
    }
  } catch (...) {
    impl_->keep_running.reset();
    impl_->io.stop();
    for (auto& worker : impl_->workers) worker.join();
    throw;
  }
}

TaskPools::~TaskPools() {
  impl_->keep_running.reset();
  impl_->io.stop();
  for (auto& worker : impl_->workers) worker.join();
  impl_->blocking.stop();
  if (!impl_->blocking.idle()) {
    // A job still waits for the user (a dialog, an administrator prompt); the process is
    // ending and must not wait for it.
    abandon(std::move(impl_));
    return;
  }
  impl_->blocking.join();
  // Tasks still suspended (the health monitor always is) are destroyed with the io_context.
}

std::size_t abandoned_task_pools() { return abandoned_count.load(); }

void TaskPools::spawn(std::function<void()> fn) {
  boost::asio::post(impl_->io, [fn = std::move(fn)] {
    try {
      fn();
    } catch (const std::exception& e) {
      log_escaped(e.what());
    } catch (...) {
      log_escaped("unknown error");
    }
  });
}

}  // namespace tidewell_desktop
