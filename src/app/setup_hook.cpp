/*
 * Brings the application to life once its windows exist. The order is shared folder, tray, window
 * handlers, agent tasks, then visibility, with milestones recorded along the way. The platform
 * layer is shared by the folder thread, the tray and the service calls, and the same recorder is
 * handed to both agent tasks.
 */
#include "app/setup_hook.hpp"

#include <cstdlib>
#include <system_error>
#include <thread>

#include "agent/task_inputs.hpp"
#include "app/page_scripts.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "service/machine_uninstall.hpp"
#include "window_policy/window_policy.hpp"

namespace tidewell_desktop {
namespace {

// The detached thread holds its own share of the platform, which keeps the layer alive until
// provisioning ends, even after the hook has returned.
void start_shared_folder_thread(std::shared_ptr<platform::PlatformLayer> platform) {
  std::thread([platform = std::move(platform)] {
    try {
      platform->provision_shared_folder();
    } catch (...) {
      // Nobody hears from this thread; an escaping exception would end the process.
    }
  }).detach();
}

}  // namespace

bool devtools_requested(const char* value) { return value != nullptr && text::valid_utf8(value); }

Result<void> run_setup_hook(const std::shared_ptr<shell::Application>& app, SetupValues values, TaskPools& pools) {
  try {
    start_shared_folder_thread(values.platform);
  } catch (const std::system_error& e) {
    // Returning here leaves the tray, the handlers and the agent tasks unstarted.
    return make_error(std::string("failed to spawn thread ") + e.what());
  }

  if (auto tray =
          window_policy::create_tray(app, [platform = values.platform] { return run_machine_uninstall(platform); });
      tray) {
    values.recorder.record("tray-created");
  } else {
    // A missing tray is logged but does not stop the start-up.
    log::error(log::kDefaultTarget, "Failed to create system tray: " + tray.error().message);
  }

  const auto window = app->get_window(shell::kMainWindowLabel);
  if (window) {
    // The handlers are attached before the window can be shown below, so they are in place for its
    // first events.
    window_policy::setup_window_event_handlers(window);
    values.recorder.record("window-ready");
    if (devtools_requested(std::getenv("TIDEWELL_OPEN_DEVTOOLS"))) (void)window->open_devtools();
  }

  spawn_startup_driver(pools, app, values.helper_path, values.machine_config, values.agent_port, values.recorder,
                       page_calls(), service_calls_for(values.platform));
  spawn_health_monitor(pools, app, values.machine_config, values.agent_port, values.recorder, page_calls());

  if (values.launch_mode == LaunchMode::Normal) {
    window_policy::show_main_window(*app);
    values.recorder.record("window-started-visible");
  } else if (window) {
    const auto visible = window->is_visible();
    // A failed visibility query counts as visible, so window-started-hidden is recorded only when
    // the window is known to be hidden.
    values.recorder.record(!visible || visible.value() ? "window-started-visible-unexpectedly"
                                                       : "window-started-hidden");
  }
  return {};
}

}  // namespace tidewell_desktop
