#include "shell/gtk/command_bridge.hpp"

#include <atomic>
#include <cstring>
#include <string_view>

#include "core/log.hpp"
#include "gtk_common/glib_handle.hpp"
#include "shell/command_core/limits.hpp"
#include "shell/command_message.hpp"
#include "shell/gtk/bridge_scripts.hpp"
#include "shell/origin_grant.hpp"
#include "shell/refusal_log.hpp"
#include "shell/request_limit.hpp"

namespace tidewell_desktop::shell::gtk {
namespace {

constexpr std::string_view kLogTarget = "tidewell_desktop::shell::command_core";
constexpr const char* kHandlerName = kBridgeHandlerName;
constexpr const char* kBridgeWorld = "tidewell-bridge";

using ScriptReply = glib::Handle<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

std::string envelope_text(const Result<nlohmann::json>& outcome) {
  nlohmann::json envelope;
  if (outcome) {
    envelope = {{"ok", true}, {"result", outcome.value()}};
  } else {
    envelope = {{"ok", false}, {"error", outcome.error().message}};
  }
  return envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// One pending answer to the page. Answered once from any thread; the WebKit objects are
// only touched on the UI thread. Dropped unanswered, it answers with an error.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context, std::shared_ptr<UiDispatcher> ui,
               std::shared_ptr<void> slot)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(glib::Object<JSCContext>::retain(context).release()),
        ui_(std::move(ui)),
        slot_(std::move(slot)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() { answer(make_error("the command ended without an answer")); }

  void answer(const Result<nlohmann::json>& outcome) {
    if (answered_.exchange(true)) return;
    auto text = envelope_text(outcome);
    auto* reply = reply_;
    auto* context = context_;
    // The request stays counted until its answer has reached the page.
    auto deliver = [reply, context, text = std::move(text), slot = std::move(slot_)] {
      const auto owned_context = glib::Object<JSCContext>::adopt(context);
      const ScriptReply owned_reply(reply);
      const auto value = glib::Object<JSCValue>::adopt(jsc_value_new_string(context, text.c_str()));
      webkit_script_message_reply_return_value(reply, value.get());
    };
    // Once the loop has ended there is no page left to answer; the references go with the process.
    (void)ui_->post(std::move(deliver));
  }

 private:
  // Raw on purpose: the references pass to the delivery and are dropped on the UI thread only.
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::shared_ptr<UiDispatcher> ui_;
  std::shared_ptr<void> slot_;
  std::atomic<bool> answered_{false};
};

struct WindowBinding {
  std::weak_ptr<CommandRouter> router;
  std::string window_label;
  LinkHandling links;
  std::shared_ptr<RequestLimit> open_requests = RequestLimit::create(kMaxOpenRequestsPerWindow);
  // Refusals for size and count: the page hears each one, the log only a few a while.
  RefusalLog refusal_log{};
};

void reply_now(WebKitScriptMessageReply* reply, JSCValue* message, const Result<nlohmann::json>& outcome) {
  const auto value = glib::Object<JSCValue>::adopt(
      jsc_value_new_string(jsc_value_get_context(message), envelope_text(outcome).c_str()));
  webkit_script_message_reply_return_value(reply, value.get());
}

// Quoted as JSON so page-chosen text cannot forge log lines.
std::string json_quoted(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void refuse_by_limit(WindowBinding& binding, WebKitScriptMessageReply* reply, JSCValue* message,
                     const std::string& why) {
  switch (binding.refusal_log.count(RefusalLog::Clock::now())) {
    case RefusalLog::Verdict::Log:
      log::warn(kLogTarget, "Refused a command request in window " + json_quoted(binding.window_label) + ": " + why);
      break;
    case RefusalLog::Verdict::LogQuietFromNow:
      log::warn(kLogTarget, "Refusing more command requests over the limits in window " +
                                json_quoted(binding.window_label) + " without logging them for a minute");
      break;
    case RefusalLog::Verdict::Quiet:
      break;
  }
  reply_now(reply, message, make_error(why));
}

double string_length(JSCValue* text) {
  const auto length = glib::Object<JSCValue>::adopt(jsc_value_object_get_property(text, "length"));
  return jsc_value_is_number(length.get()) ? jsc_value_to_double(length.get()) : 0;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  g_return_val_if_fail(g_main_context_is_owner(g_main_context_default()), FALSE);
  try {
    auto* binding = static_cast<WindowBinding*>(data);
    auto router = binding->router.lock();
    if (!router || !jsc_value_is_string(message)) {
      reply_now(reply, message, make_error("malformed command message"));
      return TRUE;
    }
    // Measured before it is copied out of the script value: UTF-16 units, each at most three
    // bytes of UTF-8, so what passes here is bounded and the decoder checks the bytes exactly.
    if (string_length(message) > static_cast<double>(kMaxCommandMessageBytes)) {
      refuse_by_limit(*binding, reply, message,
                      "the message is larger than " + std::to_string(kMaxCommandMessageBytes) + " bytes");
      return TRUE;
    }
    const glib::String text(jsc_value_to_string(message));
    const std::size_t bytes = std::strlen(text.get());
    // Held by the request until it is answered: its text, and the arguments made from it.
    auto slot = binding->open_requests->try_acquire(bytes);
    if (!slot) {
      const bool too_many = binding->open_requests->open() >= kMaxOpenRequestsPerWindow;
      refuse_by_limit(*binding, reply, message,
                      too_many ? std::string("too many command requests are open")
                               : "the window's open requests would hold more than " +
                                     std::to_string(kMaxOpenRequestBytesPerWindow) +
                                     " bytes (kMaxOpenRequestBytesPerWindow); wait for answers first");
      return TRUE;
    }
    auto decoded = decode_command_message(text.get());
    if (const auto* gone = std::get_if<PageGoneMessage>(&decoded)) {
      router->page_gone(binding->window_label, gone->page);
      reply_now(reply, message, nlohmann::json(nullptr));
      return TRUE;
    }
    auto* invoke = std::get_if<InvokeMessage>(&decoded);
    // Resources are scoped to the calling document, so a call without its page token is refused.
    if (invoke == nullptr || invoke->page.empty()) {
      reply_now(reply, message, make_error("malformed command message"));
      return TRUE;
    }
    const CommandCaller caller{binding->window_label, std::move(invoke->origin), std::move(invoke->page)};
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message), router->ui(), std::move(slot));
    router->dispatch(caller, invoke->command, std::move(invoke->args),
                     [pending](Result<nlohmann::json> outcome) { pending->answer(outcome); });
  } catch (const std::exception& e) {
    log::error(kLogTarget, std::string("Command message failed: ") + e.what());
  }
  return TRUE;
}

void add_script(WebKitUserContentManager* manager, std::string_view source, const char* world) {
  const std::string text(source);
  const glib::Handle<WebKitUserScript, webkit_user_script_unref> script(
      world == nullptr
          ? webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
          : webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr));
  webkit_user_content_manager_add_script(manager, script.get());
}

}  // namespace

CommandRouter::CommandRouter(std::map<std::string, CommandHandler, std::less<>> commands,
                             std::map<std::string, CommandHandler, std::less<>> app_commands,
                             std::vector<CapabilityGrant> grants, std::shared_ptr<UiDispatcher> ui,
                             std::function<std::shared_ptr<Application>()> app, std::string_view page_api_groups)
    : commands_(std::move(commands)),
      app_commands_(std::move(app_commands)),
      grants_(std::move(grants)),
      ui_(std::move(ui)),
      app_(std::move(app)) {
  page_api_script_ = page_api_script(page_api_groups);
  bridge_script_ = bridge_script();
}

void CommandRouter::set_page_observer(PageObserver observer) { page_observer_ = std::move(observer); }

void CommandRouter::page_gone(const std::string& window_label, const std::string& page) const {
  if (!page_observer_) return;
  try {
    page_observer_(window_label, page);
  } catch (const std::exception& e) {
    log::error(kLogTarget, std::string("Releasing a page's resources failed: ") + e.what());
  }
}

void CommandRouter::attach(WebKitUserContentManager* manager, const std::string& window_label, LinkHandling links) {
  g_return_if_fail(g_main_context_is_owner(g_main_context_default()));
  // Naming the world in the scripts and the handler is what creates it in each web process.
  add_script(manager, page_api_script_, nullptr);
  add_script(manager, bridge_script_, kBridgeWorld);
  if (links == LinkHandling::OpenNewWindowLinksExternally) add_script(manager, link_script(), kBridgeWorld);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, kBridgeWorld);
  auto* binding = new WindowBinding{weak_from_this(), window_label, links};
  const std::string message_signal = std::string("script-message-with-reply-received::") + kHandlerName;
  g_signal_connect_data(
      manager, message_signal.c_str(), G_CALLBACK(on_message), binding,
      [](gpointer data, GClosure*) { delete static_cast<WindowBinding*>(data); }, GConnectFlags{});
}

void CommandRouter::dispatch(const CommandCaller& caller, const std::string& command, nlohmann::json args,
                             const CommandReply& reply) const {
  if (!any_grant_admits(grants_, caller.window_label, caller.origin)) {
    log::warn(kLogTarget, "Refused command " + json_quoted(command) + " from " + json_quoted(caller.origin) +
                              " in window " + json_quoted(caller.window_label));
    reply(make_error("command \"" + command + "\" is not allowed for this page"));
    return;
  }
  const CommandHandler* handler = nullptr;
  if (const auto own = app_commands_.find(command); own != app_commands_.end()) {
    handler = &own->second;
  } else if (const auto found = commands_.find(command); found != commands_.end()) {
    // A shell command is granted by name: one that no permission of an admitting grant lists
    // (a group left out of the manifest, or a command added without a permission) is refused.
    if (!any_grant_permits(grants_, caller.window_label, caller.origin, command)) {
      log::warn(kLogTarget, "Refused command " + json_quoted(command) + " outside the grant's permissions in window " +
                                json_quoted(caller.window_label));
      reply(make_error("command \"" + command + "\" is not allowed for this page"));
      return;
    }
    handler = &found->second;
  }
  if (handler == nullptr) {
    reply(make_error("command \"" + command + "\" not found"));
    return;
  }
  auto app = app_();
  if (!app) {
    reply(make_error("the application has ended"));
    return;
  }
  try {
    (*handler)(app, caller, std::move(args), reply);
  } catch (const std::exception& e) {
    reply(make_error(std::string("command \"") + command + "\" failed: " + e.what()));
  }
}

}  // namespace tidewell_desktop::shell::gtk
