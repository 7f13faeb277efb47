// The tray's "Uninstall" entry: one machine uninstall at a time, each on a thread of its own
// so its dialogs never block the event loop. Activations while one runs are dropped: another
// process on the session bus can send hundreds of clicks in one message, and each would
// otherwise ask for confirmation and start a removal of its own.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "shell/application.hpp"

namespace tidewell_desktop::window_policy {

// Blocks until the machine uninstall has finished; true when it succeeded.
using UninstallRunner = std::function<bool()>;
// Runs the body on a new detached thread; throws std::system_error when none can start.
using ThreadStarter = std::function<void(std::function<void()> body)>;

class UninstallFlow {
 public:
  enum class Start {
    Started,
    AlreadyRunning,  // dropped
    NoThread,        // refused and logged; the application carries on
  };

  explicit UninstallFlow(UninstallRunner run, ThreadStarter start_thread = detached_thread);

  // Starts the runner unless one is running; on success the application exits with 0. The
  // thread holds no strong reference to the application. Any thread.
  Start start(const std::shared_ptr<shell::Application>& app);
  [[nodiscard]] bool running() const { return running_->load(); }

  static void detached_thread(std::function<void()> body);

 private:
  UninstallRunner run_;
  ThreadStarter start_thread_;
  // Shared with the thread: the flow may be destroyed while a removal still runs.
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> drop_logged_{false};
};

}  // namespace tidewell_desktop::window_policy
