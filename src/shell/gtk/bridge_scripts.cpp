#include "shell/gtk/bridge_scripts.hpp"

#include <nlohmann/json.hpp>

#include "shell/command_core/limits.hpp"
#include "shell/command_message.hpp"
#include "shell/gtk/embedded_scripts.hpp"
#include "shell/script_call.hpp"

namespace tidewell_desktop::shell::gtk {
namespace {

// The DOM events that carry requests and replies between the two worlds.
constexpr std::string_view kInvokeEvent = "__tidewell_invoke__";
constexpr std::string_view kReplyEvent = "__tidewell_reply__";

}  // namespace

std::string page_api_script(std::string_view groups) {
  const nlohmann::json config = {
      {"maxRequestBytes", command_core::kMaxRequestBytes},
      {"invokeEvent", kInvokeEvent},
      {"replyEvent", kReplyEvent},
  };
  // The second argument is passed in both cases: null as data without groups, otherwise the
  // expression as a function.
  return script_call(embedded::page_api_js(),
                     {ScriptArgument::data(config),
                      groups.empty() ? ScriptArgument::data(nullptr) : ScriptArgument::function(groups)});
}

std::string bridge_script() {
  const nlohmann::json config = {
      {"handler", kBridgeHandlerName},
      {"maxMessageBytes", kMaxCommandMessageBytes},
      {"invokeEvent", kInvokeEvent},
      {"replyEvent", kReplyEvent},
  };
  return script_call(embedded::bridge_js(), {ScriptArgument::data(config)});
}

std::string link_script() { return script_call(embedded::link_js(), {}); }

std::string page_input_script() {
  return script_call(embedded::page_input_js(),
                     {ScriptArgument::data(nlohmann::json{{"handler", kPageInputHandlerName}})});
}

std::string notification_permission_script() { return script_call(embedded::notification_permission_js(), {}); }

}  // namespace tidewell_desktop::shell::gtk
