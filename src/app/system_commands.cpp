/*
 * Hands the exit and the null reply to a pool worker, so the handler returns to its caller without
 * waiting for the application to end.
 */
#include "app/system_commands.hpp"

namespace tidewell_desktop::system_commands {

shell::CommandHandler quit_app(TaskPools& pools) {
  return [&pools](const std::shared_ptr<shell::Application>& app, const shell::CommandCaller&, nlohmann::json,
                  shell::CommandReply reply) {
    pools.spawn([app, reply = std::move(reply)] {
      app->exit(0);
      reply(nlohmann::json(nullptr));
    });
  };
}

}  // namespace tidewell_desktop::system_commands
