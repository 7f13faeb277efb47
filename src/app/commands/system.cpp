/*
 * Builds a command handler that exits the application and then replies null, both on the runtime,
 * which is held by reference and must outlive the handler.
 */
#include "app/commands/system.hpp"

namespace tidewell_desktop::commands::system {

shell::CommandHandler quit_app(AsyncRuntime& runtime) {
  return [&runtime](const std::shared_ptr<shell::Application>& app, const shell::CommandCaller&, nlohmann::json,
                    shell::CommandReply reply) {
    runtime.spawn([app, reply = std::move(reply)] {
      app->exit(0);
      reply(nlohmann::json(nullptr));
    });
  };
}

}  // namespace tidewell_desktop::commands::system
