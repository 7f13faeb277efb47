// Arguments of the resources group (resources.*) and of every call about one resource.
#pragma once

#include "shell/command_core/args.hpp"

namespace tidewell_desktop::shell::command_core {

struct RidArgs {
  ResourceId rid = 0;
};
[[nodiscard]] Result<RidArgs> decode_rid(const json& args);
[[nodiscard]] inline Result<RidArgs> decode_resources_close(const json& args) { return decode_rid(args); }

}  // namespace tidewell_desktop::shell::command_core
