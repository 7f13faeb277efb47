// The one bridge from any thread to the UI thread. Work is queued and run by an idle
// source on the default main context; after the loop ends the queue is run once more and
// no further work is taken, so a thread waiting for a result never waits forever.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "core/result.hpp"

namespace tidewell_desktop::shell::gtk {

class UiDispatcher : public std::enable_shared_from_this<UiDispatcher> {
 public:
  // The calling thread becomes the UI thread.
  [[nodiscard]] static std::shared_ptr<UiDispatcher> create();

  UiDispatcher(const UiDispatcher&) = delete;
  UiDispatcher& operator=(const UiDispatcher&) = delete;
  ~UiDispatcher();

  // Queues fn for the UI thread, also when called on it (never runs fn inline). False once
  // the loop has ended.
  bool post(std::function<void()> fn);

  [[nodiscard]] bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }

  // Runs fn on the UI thread and returns its result: directly when already there, else by
  // posting and waiting.
  template <class T>
  Result<T> call(std::function<Result<T>()> fn) {
    if (on_ui_thread()) return fn();
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto future = promise->get_future();
    const bool queued = post([promise, fn = std::move(fn)] {
      try {
        promise->set_value(fn());
      } catch (const std::exception& e) {
        promise->set_value(make_error(e.what()));
      }
    });
    if (!queued) return make_error("the application has ended");
    return future.get();
  }

  // UI thread, after the loop: runs what is queued and refuses further work.
  void shut_down();

 private:
  UiDispatcher() : ui_thread_(std::this_thread::get_id()) {}
  void drain();
  void schedule_locked();

  const std::thread::id ui_thread_;
  std::uint64_t id_ = 0;  // set once by create(), before any other thread sees this object
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool accepting_ = true;
  bool scheduled_ = false;
};

}  // namespace tidewell_desktop::shell::gtk
