#include <cstdio>
#include <span>

#include "app/shell_start.hpp"
#include "core/helper_discovery.hpp"
#include "core/log.hpp"
#include "core/settings.hpp"
#include "core/startup_values.hpp"
#include "service/platform_layer.hpp"

int main(int argc, char** argv) {
  using namespace tidewell_desktop;

  if (auto installed = log::install(); !installed) {
    std::fprintf(stderr, "Unable to install global subscriber: %s\n", installed.error().message.c_str());
    return 101;
  }

  auto platform = platform::make_native_layer();
  StartupValues values;
  values.agent_port = read_agent_port(platform->settings_locations());
  values.helper_path = find_tidewell_cli();
  values.background = background_mode_requested(std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
  log::info(log::kDefaultTarget, start_line(values));

  return run_window_shell(std::move(values), std::move(platform));
}
