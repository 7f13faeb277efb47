// Arguments of the paths group (path.*).
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "shell/command_core/args.hpp"

namespace tidewell_desktop::shell::command_core {

// The standard directories a page can ask for.
inline constexpr std::array<std::string_view, 19> kStandardDirectories = {
    "home",  "config",  "data",   "localData", "cache", "runtime",   "temp",    "desktop",  "document", "download",
    "music", "picture", "public", "template",  "video", "appConfig", "appData", "appCache", "appLog",
};

// After decoding, name is one of kStandardDirectories; it is a key for a directory, not a path.
struct PathDirArgs {
  std::string name;
};
[[nodiscard]] Result<PathDirArgs> decode_path_dir(const json& args);

// Parts keep the page's order, and empty ones are still present; join_paths skips those.
struct PathJoinArgs {
  std::vector<std::string> parts;
};
[[nodiscard]] Result<PathJoinArgs> decode_path_join(const json& args);

// The path may be relative or absolute, since decoding checks no leading slash.
struct PathArgs {
  std::string path;
};
[[nodiscard]] Result<PathArgs> decode_path_normalize(const json& args);
[[nodiscard]] Result<PathArgs> decode_path_split(const json& args);

}  // namespace tidewell_desktop::shell::command_core
