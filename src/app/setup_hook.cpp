#include "app/setup_hook.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>

#include "agent/task_inputs.hpp"
#include "app/app_icon.hpp"
#include "app/icon_theme_path.hpp"
#include "app/manifest.hpp"
#include "app/page_scripts.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "service/machine_uninstall.hpp"
#include "window_policy/main_window_rules.hpp"
#include "window_policy/window_policy.hpp"

namespace tidewell_desktop {
namespace {

// Hosts keep per-item settings by the tray's id: it is the application's identifier.
static_assert(std::string_view(window_policy::kTrayId) == kApplicationIdentifier);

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

Result<RunningParts> run_setup_hook(const std::shared_ptr<shell::Application>& app, SetupValues values,
                                    TaskPools& pools) {
  try {
    start_shared_folder_thread(values.platform);
  } catch (const std::system_error& e) {
    return make_error(std::string("failed to spawn thread ") + e.what());
  }

  // One flow for the tray and the title-bar menu: never two uninstalls at once.
  const auto uninstall = std::make_shared<window_policy::UninstallFlow>(
      [platform = values.platform] { return run_machine_uninstall(*platform); });
  const auto rules = window_policy::MainWindowRules::create(app, values.recorder, uninstall,
                                                            values.launch_mode == LaunchMode::Background
                                                                ? window_policy::MainWindowRules::Start::Background
                                                                : window_policy::MainWindowRules::Start::Shown);
  window_policy::TrayOptions tray_options;
  tray_options.icon_name = kApplicationIdentifier;
  tray_options.icon_theme_path = running_icon_theme_path(kApplicationIdentifier);
  tray_options.icon_sizes = tray_icon_sizes();
  // The tray lives as long as the application; the rules live as long as the tray tells them.
  tray_options.on_host_change = [rules](shell::TrayHostState state) { rules->host_changed(state); };
  auto tray =
      window_policy::create_tray(app, uninstall, values.platform->tray_click_hides(), std::move(tray_options));
  if (tray) {
    values.recorder.record("tray-created");
  } else {
    log::error(log::kDefaultTarget, "Failed to create system tray: " + tray.error().message);
  }

  const auto window = app->get_window(shell::kMainWindowLabel);
  if (window) {
    rules->attach();
    // The window is the handler's owner: it must not keep the window alive.
    window->set_page_stalled_handler(
        [weak = std::weak_ptr<shell::Window>(window)](const std::string&) { show_agent_page_stalled(weak.lock()); });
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
    values.recorder.record(!visible || visible.value() ? "window-started-visible-unexpectedly"
                                                       : "window-started-hidden");
  }
  // Without a tray (no session bus, say) nothing else would bring the window back or quit.
  if (!tray) rules->tray_unavailable();
  return RunningParts{tray ? std::move(tray).value() : nullptr};
}

}  // namespace tidewell_desktop
