// The task pools the agent-connection tasks run on: a small worker pool for tasks and a
// separate pool for blocking work. One lives for the whole process.
#pragma once

#include <functional>
#include <memory>

namespace tidewell_desktop {

class TaskPools {
 public:
  // Starts every thread; throws std::system_error when one cannot be started.
  TaskPools();
  // Stops the tasks where they wait and joins every thread.
  ~TaskPools();
  TaskPools(const TaskPools&) = delete;
  TaskPools& operator=(const TaskPools&) = delete;

  // Runs fn on a worker thread; an exception it throws is caught and logged.
  void spawn(std::function<void()> fn);

  struct Impl;
  [[nodiscard]] Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tidewell_desktop
