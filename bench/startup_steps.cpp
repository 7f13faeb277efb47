// Times the app's own work before its first window, step by step, with the app's own code:
// what each costs decides whether it may stay in front of the window.
//
//   tw-bench-startup-steps APP_EXECUTABLE
//
// Prints one JSON object of microseconds. Run it several times: the log can be installed once
// per process, so each run is one cold sample.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/manifest.hpp"
#include "core/helper_discovery.hpp"
#include "core/linux/linux_paths.hpp"
#include "core/log.hpp"
#include "core/macos/macos_paths.hpp"
#include "core/settings.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The places of the layer tidewell-desktop is built with, as the app's own start uses them.
tidewell_desktop::SystemPaths app_paths() {
#if TIDEWELL_LINUX_LAYER
  return tidewell_desktop::linux_system_paths();
#else
  return tidewell_desktop::macos_system_paths();
#endif
}

template <class Fn>
long long micros(Fn&& fn) {
  const auto start = Clock::now();
  fn();
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tidewell_desktop;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s APP_EXECUTABLE\n", argv[0]);
    return 2;
  }
  const std::filesystem::path app(argv[1]);

  const long long log_us = micros([] { (void)log::install(); });
  const long long port_us = micros([] { (void)read_agent_port(settings_locations(app_paths())); });

  // As installed: the helper sits in bin/ beside the executable.
  SystemPaths bundled = app_paths();
  bundled.executable = app;
  bool found_bundled = false;
  const long long bundled_us = micros([&] { found_bundled = find_tidewell_cli(bundled).has_value(); });

  // Worst case: nothing beside the executable, so the search runs `which` and looks further.
  SystemPaths elsewhere = app_paths();
  elsewhere.executable = std::filesystem::temp_directory_path() / "tw-bench-nowhere" / "tidewell-desktop";
  bool found_elsewhere = false;
  const long long search_us = micros([&] { found_elsewhere = find_tidewell_cli(elsewhere).has_value(); });

  std::size_t assets = 0;
  const long long manifest_us = micros([&] { assets = build_manifest().assets.size(); });

  std::printf(
      "{\"log_install_us\":%lld,\"agent_port_us\":%lld,\"helper_bundled_us\":%lld,\"helper_bundled_found\":%s,"
      "\"helper_full_search_us\":%lld,\"helper_full_search_found\":%s,\"manifest_us\":%lld,\"manifest_assets\":%zu}\n",
      log_us, port_us, bundled_us, found_bundled ? "true" : "false", search_us, found_elsewhere ? "true" : "false",
      manifest_us, assets);
  return 0;
}
