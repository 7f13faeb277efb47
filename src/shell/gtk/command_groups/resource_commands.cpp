// Resources: a page closes what it holds.
#include "shell/command_core/resource_args.hpp"
#include "shell/gtk/command_groups/command_context.hpp"

namespace tidewell_desktop::shell::gtk::command_groups {

namespace sc = shell::command_core;

// Registers the one command that closes a resource by id, looking only among those held by the
// caller's page. A refused close is returned as the error.
void add_resource_commands(CommandMap& map, const Context& ctx) {
  add_command<sc::RidArgs>(map, ctx, "resources.close", sc::decode_resources_close,
                           [](CommandContext& c, const CommandCaller& caller, sc::RidArgs& args) -> Result<json> {
                             if (auto closed = c.resources.close(CommandContext::page_of(caller), args.rid); !closed) {
                               return closed.error();
                             }
                             // The kind closed is not known here, so menus are rebuilt each time
                             // in case it was one.
                             c.menus_changed();
                             return json(nullptr);
                           });
}

}  // namespace tidewell_desktop::shell::gtk::command_groups
