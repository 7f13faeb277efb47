#include "window_policy/uninstall_flow.hpp"

#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "core/log.hpp"
#include "core/process.hpp"
#include "window_policy/window_policy.hpp"

namespace tidewell_desktop::window_policy {

UninstallFlow::UninstallFlow(UninstallRunner run, ThreadStarter start_thread)
    : run_(std::move(run)), start_thread_(std::move(start_thread)) {}

void UninstallFlow::detached_thread(std::function<void()> body) { std::thread(std::move(body)).detach(); }

UninstallFlow::Start UninstallFlow::start(const std::shared_ptr<shell::Application>& app) {
  bool expected = false;
  if (!running_->compare_exchange_strong(expected, true)) {
    // Once per flow: a flood of clicks must not become a flood of log lines.
    if (!drop_logged_.exchange(true)) log::info(kLogTarget, "An uninstall is already running; repeats are ignored");
    return Start::AlreadyRunning;
  }
  drop_logged_.store(false);
  // The thread may outlive the event loop; it must neither keep the application alive nor
  // become the one that destroys it, so it only looks the application up to exit.
  auto body = [weak_app = std::weak_ptr<shell::Application>(app), run = run_, running = running_] {
    bool removed = false;
    try {
      removed = run();
    } catch (const std::exception& e) {
      log::error(kLogTarget, std::string("Machine uninstall failed: ") + e.what());
    }
    running->store(false);
    if (!removed) return;
    if (auto owner = weak_app.lock()) owner->exit(0);
  };
  try {
    start_thread_(std::move(body));
  } catch (const std::system_error& e) {
    running_->store(false);
    log::error(kLogTarget, "Cannot start the uninstall (failed to spawn thread: " +
                               process::os_error_text(e.code().value()) + "); nothing was removed");
    return Start::NoThread;
  }
  return Start::Started;
}

}  // namespace tidewell_desktop::window_policy
