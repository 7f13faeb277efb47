// How the macOS layer finds the background service in launchd, and where it writes its log.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tidewell_desktop::platform::macos_layer {

// Where the daemon's property list lies and the program that reads it; tests point them at a
// temp folder and a stand-in.
struct LaunchdPlaces {
  std::filesystem::path launch_daemons_dir;
  std::filesystem::path plutil;
};

// "/Library/LaunchDaemons" and "/usr/bin/plutil".
[[nodiscard]] LaunchdPlaces launchd_places();

// Where a person reads why the installed service does not answer.
inline constexpr std::string_view kSupervisorLogPath = "/Library/Application Support/tidewell/supervisor.log";

// "<launch_daemons_dir>/<label>.plist"
[[nodiscard]] std::filesystem::path service_plist_path(const LaunchdPlaces& places);
// "system/<label>"
[[nodiscard]] std::string launchd_service_target();
// "\"<label>\" => disabled"
[[nodiscard]] std::string launchd_disabled_marker();

}  // namespace tidewell_desktop::platform::macos_layer
