// Page world: window.__TIDEWELL__, the API pages call. Requests and replies cross to the
// bridge world as DOM events on the frame's own window carrying JSON text (plain strings
// cross worlds intact). Runs at document start, before any page script.
//
// config: { maxRequestBytes, invokeEvent, replyEvent } from the shell, as JSON.
// groups: null, or a function (api, invoke) that adds the command groups' namespaces.
(function (config, groups) {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__TIDEWELL__")) {
    return;
  }
  var MAX_REQUEST = config.maxRequestBytes;
  var INVOKE_EVENT = config.invokeEvent;
  var REPLY_EVENT = config.replyEvent;
  // Captured now: a page that replaces these later cannot change what the API does.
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
      addListener.call(window, REPLY_EVENT, onReply);
      var requestEvent = new CustomEvent(INVOKE_EVENT, { detail: request, cancelable: true });
      if (dispatch.call(window, requestEvent)) {
        pending.delete(id);
        reject(new Error("the shell bridge is not in this document (document.open() may have removed it)"));
      }
    });
  }

  var api = { invoke: invoke };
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
})
