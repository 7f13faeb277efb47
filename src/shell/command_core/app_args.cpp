/*
 * Decodes the arguments of the application commands into typed structs and builds the event names
 * pages hear. Both decoders open an ArgReader with their one allowed field, read it, and pass on
 * the first error unchanged.
 */
#include "shell/command_core/app_args.hpp"

#include "shell/command_core/event_hub.hpp"
#include "shell/command_core/limits.hpp"

namespace tidewell_desktop::shell::command_core {

// "reopen" becomes the shell prefix followed by "app/reopen".
std::string app_event_name(std::string_view event) {
  return std::string(kShellEventPrefix) + "app/" + std::string(event);
}

Result<AppListenArgs> decode_app_listen(const json& args) {
  auto reader = ArgReader::open(args, {"event"});
  if (!reader) return reader.error();
  auto event = reader.value().string("event", kMaxTextLength);
  if (!event) return event.error();
  // The match is exact, so "Reopen" is refused.
  if (event.value() != "reopen") return make_error("unknown application event \"" + event.value() + "\"");
  return AppListenArgs{std::move(event).value()};
}

Result<AppUnlistenArgs> decode_app_unlisten(const json& args) {
  auto reader = ArgReader::open(args, {"rid"});
  if (!reader) return reader.error();
  // Checks the id's form and range; whether it names a live listener is not tested here.
  auto rid = reader.value().resource("rid");
  if (!rid) return rid.error();
  return AppUnlistenArgs{rid.value()};
}

}  // namespace tidewell_desktop::shell::command_core
