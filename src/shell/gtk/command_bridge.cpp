#include "shell/gtk/command_bridge.hpp"

#include <atomic>
#include <cstring>
#include <string_view>

#include "core/log.hpp"
#include "gtk_common/glib_handle.hpp"
#include "shell/command_message.hpp"
#include "shell/commands/limits.hpp"
#include "shell/gtk/origin_grant.hpp"
#include "shell/gtk/request_limit.hpp"

namespace tidewell_desktop::shell::gtk {
namespace {

constexpr std::string_view kLogTarget = "tidewell_desktop::shell::commands";
constexpr const char* kHandlerName = "tidewell";
constexpr const char* kBridgeWorld = "tidewell-bridge";

// Page world: the API pages call. Requests and replies cross to the bridge world as DOM
// events on the frame's own window carrying JSON text (plain strings cross worlds intact).
// The command groups' namespaces are spliced in where the marker stands.
constexpr std::string_view kGroupsMarker = "/*@groups@*/";
constexpr std::string_view kPageApiScript = R"JS((function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__TIDEWELL__")) {
    return;
  }
  var MAX_REQUEST = /*@limit@*/;
  var parse = JSON.parse;
  var stringify = JSON.stringify;
  var pending = new Map();
  var nextId = 1;
  var addListener = EventTarget.prototype.addEventListener;
  var dispatch = EventTarget.prototype.dispatchEvent;
  function onReply(event) {
    var reply;
    try {
      reply = parse(String(event.detail));
    } catch (e) {
      return;
    }
    var entry = reply && pending.get(reply.id);
    if (!entry) {
      return;
    }
    pending.delete(reply.id);
    if (reply.ok === true) {
      entry.resolve(reply.result === undefined ? null : reply.result);
    } else {
      entry.reject(new Error(String(reply.error)));
    }
  }
  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      var id = nextId;
      var request;
      try {
        request = stringify({ id: id, command: String(command), args: args === undefined ? null : args });
      } catch (e) {
        reject(new Error("command arguments are not JSON: " + e.message));
        return;
      }
      if (request.length > MAX_REQUEST) {
        reject(new Error("the request is larger than " + MAX_REQUEST + " bytes"));
        return;
      }
      nextId += 1;
      pending.set(id, { resolve: resolve, reject: reject });
      // document.open() removes the window's listeners: adding the same one again is a no-op
      // otherwise. The bridge cancels the requests it takes; one nobody took is refused at once.
      addListener.call(window, "__tidewell_reply__", onReply);
      var request_event = new CustomEvent("__tidewell_invoke__", { detail: request, cancelable: true });
      if (dispatch.call(window, request_event)) {
        pending.delete(id);
        reject(new Error("the shell bridge is not in this document (document.open() may have removed it)"));
      }
    });
  }
  var api = { invoke: invoke };
  var groups = /*@groups@*/;
  if (groups) {
    groups(api, invoke);
  }
  Object.keys(api).forEach(function (key) {
    if (typeof api[key] === "object") Object.freeze(api[key]);
  });
  Object.defineProperty(window, "__TIDEWELL__", {
    value: Object.freeze(api),
    configurable: false,
    enumerable: false,
    writable: false
  });
})();
)JS";

// Bridge world: the only place that can post to the native handler. It reports the
// origin of the document it runs in, which page scripts cannot alter from their world.
// That is window.origin, not location.origin: a sandboxed frame has an opaque origin
// ("null") although its address is a local one.
constexpr std::string_view kBridgeScript = R"JS((function () {
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.tidewell;
  if (!handler) {
    return;
  }
  // This document's token: resources the page creates belong to it. Page scripts never see it.
  var words = new Uint32Array(4);
  window.crypto.getRandomValues(words);
  var page = Array.prototype.map.call(words, function (w) { return w.toString(16); }).join("-");
  window.addEventListener("pagehide", function (event) {
    if (event.isTrusted) {
      handler.postMessage(JSON.stringify({ kind: "page-gone", page: page })).catch(function () {});
    }
  });
  function answer(id, envelope) {
    envelope.id = id;
    window.dispatchEvent(new CustomEvent("__tidewell_reply__", { detail: JSON.stringify(envelope) }));
  }
  var MAX_MESSAGE = /*@limit@*/;
  function tooLarge(id) {
    answer(id, { ok: false, error: "the request is larger than " + MAX_MESSAGE + " bytes" });
  }
  window.addEventListener("__tidewell_invoke__", function (event) {
    var detail = event.detail;
    if (typeof detail !== "string") {
      return;
    }
    event.preventDefault();
    // A request past the page API's own bound was forged; it is answered, never parsed or posted.
    if (detail.length > MAX_MESSAGE) {
      var head = /^\{"id":(\d{1,15}),/.exec(detail.slice(0, 32));
      if (head) {
        tooLarge(Number(head[1]));
      }
      return;
    }
    var request;
    try {
      request = JSON.parse(detail);
    } catch (e) {
      return;
    }
    if (!request || typeof request.id !== "number") {
      return;
    }
    var message = JSON.stringify({
      kind: "invoke",
      command: String(request.command),
      args: request.args === undefined ? null : request.args,
      origin: typeof window.origin === "string" ? window.origin : "null",
      page: page
    });
    if (message.length > MAX_MESSAGE) {
      tooLarge(request.id);
      return;
    }
    handler.postMessage(message).then(function (text) {
      var envelope;
      try {
        envelope = JSON.parse(String(text));
      } catch (e) {
        envelope = { ok: false, error: "malformed reply" };
      }
      answer(request.id, envelope);
    }, function (error) {
      answer(request.id, { ok: false, error: String(error && error.message ? error.message : error) });
    });
  });
})();
)JS";

// Bridge world: takes over a person's clicks that would open a new window (target "_blank", or
// Ctrl or Shift held) on links to web, mail and telephone addresses. It listens last (on the
// window, bubbling) so a page that cancels the click keeps it. Script-made clicks are left to
// the webview. The address goes on as a new-window request from this frame, so WebKit applies
// the frame's sandbox (no window without allow-popups) and reports the click's user gesture to
// the native side, which checks both before anything reaches the system.
constexpr std::string_view kLinkScript = R"JS((function () {
  "use strict";
  var SCHEMES = ["http:", "https:", "mailto:", "tel:"];
  var open = window.open;
  function linkOf(event) {
    var path = typeof event.composedPath === "function" ? event.composedPath() : [event.target];
    for (var i = 0; i < path.length; i += 1) {
      var node = path[i];
      if (node && node.nodeType === 1 && node.localName === "a" && node.hasAttribute("href")) {
        return node;
      }
    }
    return null;
  }
  window.addEventListener("click", function (event) {
    if (!event.isTrusted || event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) {
      return;
    }
    var link = linkOf(event);
    if (!link) {
      return;
    }
    var target = String(link.getAttribute("target") || "").toLowerCase();
    if (target !== "_blank" && !event.ctrlKey && !event.shiftKey) {
      return;
    }
    var url;
    try {
      url = new URL(link.getAttribute("href"), link.baseURI);
    } catch (e) {
      return;
    }
    if (SCHEMES.indexOf(url.protocol) < 0) {
      return;
    }
    event.preventDefault();
    open.call(window, url.href, "_blank", "noopener");
  }, false);
})();
)JS";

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
};

void reply_now(WebKitScriptMessageReply* reply, JSCValue* message, const Result<nlohmann::json>& outcome) {
  const auto value = glib::Object<JSCValue>::adopt(
      jsc_value_new_string(jsc_value_get_context(message), envelope_text(outcome).c_str()));
  webkit_script_message_reply_return_value(reply, value.get());
}

double string_length(JSCValue* text) {
  const auto length = glib::Object<JSCValue>::adopt(jsc_value_object_get_property(text, "length"));
  return jsc_value_is_number(length.get()) ? jsc_value_to_double(length.get()) : 0;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  g_return_val_if_fail(g_main_context_is_owner(g_main_context_default()), FALSE);
  try {
    const auto* binding = static_cast<const WindowBinding*>(data);
    auto router = binding->router.lock();
    if (!router || !jsc_value_is_string(message)) {
      reply_now(reply, message, make_error("malformed command message"));
      return TRUE;
    }
    // Measured before it is copied out of the script value: UTF-16 units, each at most three
    // bytes of UTF-8, so what passes here is bounded and the decoder checks the bytes exactly.
    if (string_length(message) > static_cast<double>(kMaxCommandMessageBytes)) {
      reply_now(reply, message,
                make_error("the message is larger than " + std::to_string(kMaxCommandMessageBytes) + " bytes"));
      return TRUE;
    }
    auto decoded = decode_command_message(glib::String(jsc_value_to_string(message)).get());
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
    auto slot = binding->open_requests->try_acquire();
    if (!slot) {
      reply_now(reply, message, make_error("too many command requests are open"));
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
  page_api_script_ = std::string(kPageApiScript);
  const auto splice = [this](std::string_view marker, const std::string& text) {
    const auto at = page_api_script_.find(marker);
    if (at != std::string::npos) page_api_script_.replace(at, marker.size(), text);
  };
  splice(kGroupsMarker, page_api_groups.empty() ? std::string("null") : std::string(page_api_groups));
  splice("/*@limit@*/", std::to_string(commands::kMaxRequestBytes));
  bridge_script_ = std::string(kBridgeScript);
  const auto limit = bridge_script_.find("/*@limit@*/");
  if (limit != std::string::npos) {
    bridge_script_.replace(limit, std::string_view("/*@limit@*/").size(), std::to_string(kMaxCommandMessageBytes));
  }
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
  if (links == LinkHandling::OpenNewWindowLinksExternally) add_script(manager, kLinkScript, kBridgeWorld);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, kBridgeWorld);
  auto* binding = new WindowBinding{weak_from_this(), window_label, links};
  g_signal_connect_data(
      manager, "script-message-with-reply-received::tidewell", G_CALLBACK(on_message), binding,
      [](gpointer data, GClosure*) { delete static_cast<WindowBinding*>(data); }, GConnectFlags{});
}

void CommandRouter::dispatch(const CommandCaller& caller, const std::string& command, nlohmann::json args,
                             const CommandReply& reply) const {
  // Quoted as JSON so page-chosen text cannot forge log lines.
  const auto quoted = [](const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  if (!any_grant_admits(grants_, caller.window_label, caller.origin)) {
    log::warn(kLogTarget, "Refused command " + quoted(command) + " from " + quoted(caller.origin) + " in window " +
                              quoted(caller.window_label));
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
      log::warn(kLogTarget, "Refused command " + quoted(command) + " outside the grant's permissions in window " +
                                quoted(caller.window_label));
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
