// Arguments of the application group (app.*).
#pragma once

#include "shell/command_core/args.hpp"

namespace tidewell_desktop::shell::command_core {

// Application events a page may listen to: "reopen" (the user launched the application again).
struct AppListenArgs {
  std::string event;
};
[[nodiscard]] Result<AppListenArgs> decode_app_listen(const json& args);

struct AppUnlistenArgs {
  ResourceId rid = 0;
};
[[nodiscard]] Result<AppUnlistenArgs> decode_app_unlisten(const json& args);

// The shell event an application event arrives as.
[[nodiscard]] std::string app_event_name(std::string_view event);

}  // namespace tidewell_desktop::shell::command_core
