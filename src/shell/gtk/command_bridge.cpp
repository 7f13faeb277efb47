#include "shell/gtk/command_bridge.hpp"

#include <atomic>
#include <cstring>
#include <deque>
#include <optional>
#include <string_view>

#include "core/callback_guard.hpp"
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
  // Invalid UTF-8 is replaced because the default handler would throw. This also runs from the
  // destructor of PendingReply, where an escaping exception would end the process.
  return envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// What the page hears when something threw on the way: the details go to the log only.
constexpr const char* kInternalError = "internal error";

// The one answer to a page's call, given once by whoever gives it first: the bridge's own
// refusals, the command's reply, or an error when something threw; dropped unanswered, it
// answers with an error. Given from any thread; the WebKit objects are only touched on the UI
// thread.
class CallAnswer {
 public:
  CallAnswer(WebKitScriptMessageReply* reply, JSCContext* context, std::shared_ptr<UiDispatcher> ui)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(glib::Object<JSCContext>::retain(context).release()),
        ui_(std::move(ui)) {}
  CallAnswer(const CallAnswer&) = delete;
  CallAnswer& operator=(const CallAnswer&) = delete;
  CallAnswer(CallAnswer&&) = delete;
  CallAnswer& operator=(CallAnswer&&) = delete;
  ~CallAnswer() {
    try {
      later(make_error("the command ended without an answer"));
    } catch (...) {
      // Out of memory for the answer itself: nothing more to do here.
    }
  }

  // The request's place in the window's limits, held until its answer has reached the page.
  void hold(std::shared_ptr<void> slot) { slot_ = std::move(slot); }

  // UI thread: answers at once.
  void now(const Result<nlohmann::json>& outcome) {
    auto text = envelope_text(outcome);  // first: should it throw, the answer is still to give
    if (answered_.exchange(true)) return;
    const auto owned_context = glib::Object<JSCContext>::adopt(context_);
    const ScriptReply owned_reply(reply_);
    const auto value = glib::Object<JSCValue>::adopt(jsc_value_new_string(context_, text.c_str()));
    webkit_script_message_reply_return_value(reply_, value.get());
    slot_.reset();
  }

  // Any thread: answers on the UI thread.
  void later(const Result<nlohmann::json>& outcome) {
    auto text = envelope_text(outcome);
    if (answered_.exchange(true)) return;
    auto* reply = reply_;
    auto* context = context_;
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

// A message the window took, kept in arrival order until it and every one before it are decoded.
struct QueuedMessage {
  std::shared_ptr<CallAnswer> answer;
  std::optional<CommandMessage> decoded;  // empty while a worker decodes it
};

struct WindowBinding {
  std::weak_ptr<CommandRouter> router;
  std::string window_label;
  LinkHandling links;
  std::shared_ptr<RequestLimit> open_requests = RequestLimit::create(kMaxOpenRequestsPerWindow);
  // Refusals for size and count: the page hears each one, the log only a few a while.
  RefusalLog refusal_log{};
  std::deque<std::shared_ptr<QueuedMessage>> queue{};
};

// Messages above this are decoded on a worker: parsing megabytes of JSON on the UI thread
// held the window's frames for as long. Below it a hand-over costs more than the parse.
constexpr std::size_t kInlineDecodeBytes = std::size_t{256} * 1024;

// For answers given inside the signal handler, which already runs on the UI thread. It borrows the
// reply and needs no slot.
void reply_now(WebKitScriptMessageReply* reply, JSCValue* message, const Result<nlohmann::json>& outcome) {
  const auto value = glib::Object<JSCValue>::adopt(
      jsc_value_new_string(jsc_value_get_context(message), envelope_text(outcome).c_str()));
  webkit_script_message_reply_return_value(reply, value.get());
}

// Quoted as JSON so page-chosen text cannot forge log lines.
std::string json_quoted(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void refuse_by_limit(WindowBinding& binding, CallAnswer& answer, const std::string& why) {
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
  answer.now(make_error(why));
}

double string_length(JSCValue* text) {
  const auto length = glib::Object<JSCValue>::adopt(jsc_value_object_get_property(text, "length"));
  return jsc_value_is_number(length.get()) ? jsc_value_to_double(length.get()) : 0;
}

void act_on(WindowBinding& binding, QueuedMessage& entry) {
  auto router = binding.router.lock();
  if (!router) return entry.answer->now(make_error("malformed command message"));
  if (const auto* gone = std::get_if<PageGoneMessage>(&*entry.decoded)) {
    router->page_gone(binding.window_label, gone->page);
    return entry.answer->now(nlohmann::json(nullptr));
  }
  auto* invoke = std::get_if<InvokeMessage>(&*entry.decoded);
  // Resources are scoped to the calling document, so a call without its page token is refused.
  if (invoke == nullptr || invoke->page.empty()) return entry.answer->now(make_error("malformed command message"));
  const CommandCaller caller{binding.window_label, std::move(invoke->origin), std::move(invoke->page)};
  router->dispatch(caller, invoke->command, std::move(invoke->args),
                   [answer = entry.answer](const Result<nlohmann::json>& outcome) { answer->later(outcome); });
}

// Acts on the messages at the front that are decoded: a call never overtakes an earlier one
// that is still being decoded.
void act_on_decoded(WindowBinding& binding) {
  while (!binding.queue.empty() && binding.queue.front()->decoded) {
    const auto entry = std::move(binding.queue.front());
    binding.queue.pop_front();
    try {
      act_on(binding, *entry);
    } catch (...) {
      log::error(kLogTarget, "Command message failed: " + current_exception_text());
      entry->answer->now(make_error(kInternalError));  // nothing when the command answered first
    }
  }
}

struct WorkerDecode {
  std::weak_ptr<WindowBinding> binding;
  std::shared_ptr<QueuedMessage> entry;
  glib::String text;
  std::size_t bytes = 0;
  CommandMessage decoded;
};

// Decodes on GLib's worker pool and acts on the result back on the UI thread, where the
// task's callback runs. A window closed meanwhile has nothing left to answer.
void decode_on_worker(const std::weak_ptr<WindowBinding>& binding, std::shared_ptr<QueuedMessage> entry,
                      glib::String text, std::size_t bytes) {
  auto* work = new WorkerDecode{binding, std::move(entry), std::move(text), bytes, MalformedMessage{}};
  GTask* task = g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        guarded("A decoded command message", [&] {
          auto* done = static_cast<WorkerDecode*>(g_task_get_task_data(G_TASK(result)));
          // Taken here so the page's reply and context are let go on this thread, whichever
          // thread drops the task last.
          const auto taken = std::move(done->entry);
          try {
            taken->decoded = std::move(done->decoded);
            if (auto owner = done->binding.lock()) act_on_decoded(*owner);
          } catch (...) {
            log::error(kLogTarget, "Command message failed: " + current_exception_text());
            taken->answer->now(make_error(kInternalError));
          }
        });
      },
      nullptr);
  g_task_set_task_data(task, work, [](gpointer data) { delete static_cast<WorkerDecode*>(data); });
  g_task_run_in_thread(task, [](GTask* running, gpointer, gpointer data, GCancellable*) {
    guarded("Decoding a command message", [&] {
      auto* decoding = static_cast<WorkerDecode*>(data);
      try {
        decoding->decoded = decode_command_message(std::string_view(decoding->text.get(), decoding->bytes));
      } catch (...) {
        decoding->decoded = MalformedMessage{};
      }
      // The text is not needed once decoded; a held request keeps only its arguments.
      decoding->text.reset();
      g_task_return_boolean(running, TRUE);
    });
  });
  g_object_unref(task);
}

gboolean on_message(WebKitUserContentManager* /*manager*/, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
  return guarded(TRUE, "A command message", [&]() -> gboolean {
    g_return_val_if_fail(g_main_context_is_owner(g_main_context_default()), FALSE);
    // Whatever happens below, the page hears back: a call left unanswered never settles.
    std::shared_ptr<CallAnswer> answer;
    try {
      const auto& owner = *static_cast<std::shared_ptr<WindowBinding>*>(data);
      WindowBinding* binding = owner.get();
      auto router = binding->router.lock();
      if (!router || !jsc_value_is_string(message)) {
        reply_now(reply, message, make_error("malformed command message"));
        return TRUE;
      }
      answer = std::make_shared<CallAnswer>(reply, jsc_value_get_context(message), router->ui());
      // Measured before it is copied out of the script value: UTF-16 units, each at most three
      // bytes of UTF-8, so what passes here is bounded and the decoder checks the bytes exactly.
      if (string_length(message) > static_cast<double>(kMaxCommandMessageBytes)) {
        refuse_by_limit(*binding, *answer,
                        "the message is larger than " + std::to_string(kMaxCommandMessageBytes) + " bytes");
        return TRUE;
      }
      glib::String text(jsc_value_to_string(message));
      const std::size_t bytes = std::strlen(text.get());
      // Held by the request until it is answered: its text, and the arguments made from it.
      auto slot = binding->open_requests->try_acquire(bytes);
      if (!slot) {
        const bool too_many = binding->open_requests->open() >= kMaxOpenRequestsPerWindow;
        refuse_by_limit(*binding, *answer,
                        too_many ? std::string("too many command requests are open")
                                 : "the window's open requests would hold more than " +
                                       std::to_string(kMaxOpenRequestBytesPerWindow) +
                                       " bytes (kMaxOpenRequestBytesPerWindow); wait for answers first");
        return TRUE;
      }
      answer->hold(std::move(slot));
      auto entry = std::make_shared<QueuedMessage>(QueuedMessage{answer, std::nullopt});
      binding->queue.push_back(entry);
      try {
        if (bytes <= kInlineDecodeBytes) {
          entry->decoded = decode_command_message(text.get());
        } else {
          decode_on_worker(owner, entry, glib::String(text.release()), bytes);
        }
      } catch (...) {
        // Never left undecoded: every later message of the window waits behind it.
        log::error(kLogTarget, "Command message failed: " + current_exception_text());
        entry->decoded = MalformedMessage{};
      }
      act_on_decoded(*binding);
    } catch (...) {
      log::error(kLogTarget, "Command message failed: " + current_exception_text());
      try {
        if (answer) {
          answer->now(make_error(kInternalError));
        } else {
          reply_now(reply, message, make_error(kInternalError));
        }
      } catch (...) {
        // Out of memory for the answer itself: nothing more to do here.
      }
    }
    return TRUE;
  });
}

// A null world means the page's own. Scripts go into all frames at document start, before the
// page's scripts run.
void add_script(WebKitUserContentManager* manager, std::string_view source, const char* world) {
  const std::string text(source);
  // The C calls need a terminated string, which a string_view does not promise.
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
  // Built once here, as each attached window gets the same text.
  page_api_script_ = page_api_script(page_api_groups);
  bridge_script_ = bridge_script();
}

void CommandRouter::set_page_observer(PageObserver observer) { page_observer_ = std::move(observer); }

// Exceptions stop here so that on_message still sends its reply after a failing observer.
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
  auto* binding = new std::shared_ptr<WindowBinding>(new WindowBinding{weak_from_this(), window_label, links});
  const std::string message_signal = std::string("script-message-with-reply-received::") + kHandlerName;
  g_signal_connect_data(
      manager, message_signal.c_str(), G_CALLBACK(on_message), binding,
      [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<WindowBinding>*>(data); }, GConnectFlags{});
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
  } catch (...) {
    // The page hears only that it failed; what threw is the log's.
    log::error(kLogTarget, "Command " + json_quoted(command) + " failed: " + current_exception_text());
    reply(make_error("command \"" + command + "\" failed: " + kInternalError));
  }
}

}  // namespace tidewell_desktop::shell::gtk
