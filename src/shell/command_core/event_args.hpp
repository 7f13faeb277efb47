// Arguments of the events group (event.*).
#pragma once

#include <optional>

#include "shell/command_core/args.hpp"

namespace tidewell_desktop::shell::command_core {

struct EventListenArgs {
  std::string event;
};
[[nodiscard]] Result<EventListenArgs> decode_event_listen(const json& args);

struct EventUnlistenArgs {
  ResourceId rid = 0;
};
[[nodiscard]] Result<EventUnlistenArgs> decode_event_unlisten(const json& args);

struct EventEmitArgs {
  std::optional<std::string> target;  // a window label; none: every listener and native code
  std::string event;
  json payload;
};
[[nodiscard]] Result<EventEmitArgs> decode_event_emit(const json& args);
[[nodiscard]] Result<EventEmitArgs> decode_event_emit_to(const json& args);

}  // namespace tidewell_desktop::shell::command_core
