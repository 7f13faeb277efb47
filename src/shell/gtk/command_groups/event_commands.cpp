// Events: listen, unlisten, emit, emit to a window, and the poll that carries deliveries.
#include <algorithm>

#include "shell/command_core/event_args.hpp"
#include "shell/gtk/command_groups/listener_resource.hpp"

namespace tidewell_desktop::shell::gtk::command_groups {

namespace sc = shell::command_core;

// Registers the listener in two places under one id: the page's resource table, which issues the
// id, and the event hub. The id goes back to the page, which hands it to event.unlisten later.
Result<json> add_listener(CommandContext& ctx, const CommandCaller& caller, const std::string& event) {
  auto listener = std::make_shared<ListenerResource>(ctx.events);
  auto rid = ctx.resources.add(CommandContext::page_of(caller), listener);
  if (!rid) return rid.error();
  // The id exists only once the table has taken the listener, so it is filled in afterwards. A
  // failed add has already returned, leaving the hub without an entry for it.
  listener->rid = rid.value();
  ctx.events->add_listener(rid.value(), CommandContext::page_of(caller), event);
  return json(rid.value());
}

Result<json> remove_listener(CommandContext& ctx, const CommandCaller& caller, ResourceId rid) {
  // Looked up by type first, since close is given only a page and an id: an id of some other kind
  // of resource must not be closed through event.unlisten.
  auto listener = ctx.resources.get<ListenerResource>(CommandContext::page_of(caller), rid);
  if (!listener) return listener.error();
  if (auto closed = ctx.resources.close(CommandContext::page_of(caller), rid); !closed) return closed.error();
  return json(nullptr);
}

void add_event_commands(CommandMap& map, const Context& ctx) {
  add_command<sc::EventListenArgs>(map, ctx, "event.listen", sc::decode_event_listen,
                                   [](CommandContext& c, const CommandCaller& caller, sc::EventListenArgs& args) {
                                     return add_listener(c, caller, args.event);
                                   });
  add_command<sc::EventUnlistenArgs>(map, ctx, "event.unlisten", sc::decode_event_unlisten,
                                     [](CommandContext& c, const CommandCaller& caller, sc::EventUnlistenArgs& args) {
                                       return remove_listener(c, caller, args.rid);
                                     });
  add_command<sc::EventEmitArgs>(map, ctx, "event.emit", sc::decode_event_emit,
                                 [](CommandContext& c, const CommandCaller&, sc::EventEmitArgs& args) -> Result<json> {
                                   // No target: the event is not narrowed to one window label,
                                   // unlike event.emit_to below.
                                   if (auto sent = c.events->emit(args.event, args.payload, std::nullopt); !sent) {
                                     return sent.error();
                                   }
                                   return json(nullptr);
                                 });
  add_command<sc::EventEmitArgs>(map, ctx, "event.emit_to", sc::decode_event_emit_to,
                                 [](CommandContext& c, const CommandCaller&, sc::EventEmitArgs& args) -> Result<json> {
                                   const auto labels = c.window_labels();
                                   // Relies on decode_event_emit_to setting the target whenever it
                                   // succeeds. Labels are fetched on each call; with only "main"
                                   // present, a target of "settings" is answered with:
                                   // event.emit_to: no window or webview labelled "settings".
                                   if (std::find(labels.begin(), labels.end(), *args.target) == labels.end()) {
                                     return make_error("no window or webview labelled \"" + *args.target + "\"");
                                   }
                                   if (auto sent = c.events->emit(args.event, args.payload, args.target); !sent) {
                                     return sent.error();
                                   }
                                   return json(nullptr);
                                 });
  add_async_command<NoArgs>(map, ctx, "event.poll", decode_none,
                            [](CommandContext& c, const CommandCaller& caller, NoArgs&, CommandReply reply) {
                              // The hub takes over the reply and answers through it. Until then a
                              // poll that came through the bridge keeps its slot among the
                              // window's open requests.
                              c.events->poll(CommandContext::page_of(caller), std::move(reply));
                            });
}

}  // namespace tidewell_desktop::shell::gtk::command_groups
