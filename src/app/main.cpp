/*
 * Starts the program on the native platform layer. A port query prints the port and returns
 * without installing the log or opening a window; a normal start installs the log, gathers the
 * start-up values, logs them and hands control to the window shell.
 */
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
  const std::span<const char* const> args(argv, static_cast<std::size_t>(argc));

  if (agent_port_query_requested(args)) {
    std::printf("%u\n", static_cast<unsigned>(read_agent_port(platform::make_native_layer()->settings_locations())));
    return std::fflush(stdout) == 0 ? 0 : 1;
  }

  if (auto installed = log::install(); !installed) {
    std::fprintf(stderr, "Unable to install global subscriber: %s\n", installed.error().message.c_str());
    return 101;
  }

  auto platform = platform::make_native_layer();
  StartupValues values;
  // The port has to be read before the layer is moved into run_window_shell below.
  values.agent_port = read_agent_port(platform->settings_locations());
  values.helper_path = find_tidewell_cli();
  values.background = background_mode_requested(args);
  log::info(log::kDefaultTarget, start_line(values));

  return run_window_shell(std::move(values), std::move(platform));
}
