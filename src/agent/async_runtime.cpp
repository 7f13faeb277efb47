#include "agent/async_runtime.hpp"

#include <boost/asio/post.hpp>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "agent/async_runtime_impl.hpp"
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

// Keeps an abandoned runtime reachable until the process ends.
void abandon(std::unique_ptr<AsyncRuntime::Impl> impl) {
  static std::mutex mutex;
  static auto* abandoned = new std::vector<std::unique_ptr<AsyncRuntime::Impl>>();
  const std::lock_guard lock(mutex);
  abandoned->push_back(std::move(impl));
}

}  // namespace

AsyncRuntime::AsyncRuntime() : impl_(std::make_unique<Impl>()) {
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

AsyncRuntime::~AsyncRuntime() {
  impl_->keep_running.reset();
  impl_->io.stop();
  for (auto& worker : impl_->workers) worker.join();
  impl_->blocking.stop();
  if (!impl_->blocking.idle()) {
    // A job still waits for the user (a dialog, an administrator prompt). The process is
    // ending: leave the job and all it may touch behind rather than wait for it.
    abandon(std::move(impl_));
    return;
  }
  impl_->blocking.join();
  // Tasks still suspended (the health monitor always is) are destroyed with the io_context.
}

void AsyncRuntime::spawn(std::function<void()> fn) {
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
