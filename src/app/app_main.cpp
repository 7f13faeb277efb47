#include "app/app_main.hpp"

#include <cstdio>

#include "app/shell_start.hpp"
#include "core/helper_discovery.hpp"
#include "core/log.hpp"
#include "core/settings.hpp"
#include "core/startup_values.hpp"

namespace tidewell_desktop {

int app_main(std::span<const char* const> args, ManifestFactory make_manifest,
             std::shared_ptr<platform::PlatformLayer> platform) {
  if (agent_port_query_requested(args)) {
    std::printf("%u\n", static_cast<unsigned>(read_agent_port(platform->settings_locations())));
    return std::fflush(stdout) == 0 ? 0 : 1;
  }

  if (auto installed = log::install(); !installed) {
    std::fprintf(stderr, "Unable to install global subscriber: %s\n", installed.error().message.c_str());
    return 101;
  }

  StartupValues values;
  values.quit_running = quit_requested(args);
  // A request for the running instance: nothing of this launch's own start-up is needed.
  if (values.quit_running) return run_window_shell(std::move(values), make_manifest, std::move(platform));
  values.agent_port = read_agent_port(platform->settings_locations());
  values.helper_path = platform->find_helper();
  values.background = background_mode_requested(args);
  log::info(log::kDefaultTarget, start_line(values));

  return run_window_shell(std::move(values), make_manifest, std::move(platform));
}

}  // namespace tidewell_desktop
