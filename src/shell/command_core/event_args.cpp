/*
 * Decodes the arguments of the event commands, each through an ArgReader opened with exactly the
 * keys that command takes, and returns the first error met. Both emit forms share one helper for
 * name and payload.
 */
#include "shell/command_core/event_args.hpp"

#include "shell/command_core/event_hub.hpp"
#include "shell/command_core/limits.hpp"

namespace tidewell_desktop::shell::command_core {
namespace {

// The reader's bound is looser than the name's own, so a name of 200 characters gets past it and
// is refused by check_event_name with the real limit in the message.
Result<std::string> event_name(const ArgReader& reader) {
  auto event = reader.string("event", kMaxTextLength);
  if (!event) return event.error();
  if (auto checked = check_event_name(event.value()); !checked) return checked.error();
  return event;
}

Result<EventEmitArgs> emit_args(const ArgReader& reader) {
  auto event = event_name(reader);
  if (!event) return event.error();
  // Only emitting is barred: decode_event_listen accepts these names, so pages can still hear the
  // shell.
  if (event.value().starts_with(kShellEventPrefix)) {
    return make_error("events named \"" + std::string(kShellEventPrefix) + "...\" come from the shell only");
  }
  // A missing payload is not an error; the target stays unset, which means everyone.
  return EventEmitArgs{std::nullopt, std::move(event).value(), reader.value("payload")};
}

}  // namespace

Result<EventListenArgs> decode_event_listen(const json& args) {
  auto reader = ArgReader::open(args, {"event"});
  if (!reader) return reader.error();
  auto event = event_name(reader.value());
  if (!event) return event.error();
  return EventListenArgs{std::move(event).value()};
}

Result<EventUnlistenArgs> decode_event_unlisten(const json& args) {
  auto reader = ArgReader::open(args, {"rid"});
  if (!reader) return reader.error();
  auto rid = reader.value().resource("rid");
  if (!rid) return rid.error();
  return EventUnlistenArgs{rid.value()};
}

Result<EventEmitArgs> decode_event_emit(const json& args) {
  auto reader = ArgReader::open(args, {"event", "payload"});
  if (!reader) return reader.error();
  return emit_args(reader.value());
}

Result<EventEmitArgs> decode_event_emit_to(const json& args) {
  auto reader = ArgReader::open(args, {"target", "event", "payload"});
  if (!reader) return reader.error();
  auto target = reader.value().string("target", kMaxLabelLength);
  if (!target) return target.error();
  if (target.value().empty()) return make_error("field \"target\" is empty");
  auto out = emit_args(reader.value());
  if (!out) return out.error();
  // Without this the event would go out as an untargeted one, to every listener and native code.
  out.value().target = std::move(target).value();
  return out;
}

}  // namespace tidewell_desktop::shell::command_core
