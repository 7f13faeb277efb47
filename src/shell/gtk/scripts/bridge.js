// Bridge world: the only place that can post to the native handler. It reports the origin of
// the document it runs in, which page scripts cannot alter from their world. That is
// window.origin, not location.origin: a sandboxed frame has an opaque origin ("null") although
// its address is a local one.
//
// config: { handler, maxMessageBytes, invokeEvent, replyEvent } from the shell, as JSON.
(function (config) {
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers[config.handler];
  if (!handler) {
    return;
  }
  var MAX_MESSAGE = config.maxMessageBytes;
  var INVOKE_EVENT = config.invokeEvent;
  var REPLY_EVENT = config.replyEvent;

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
    window.dispatchEvent(new CustomEvent(REPLY_EVENT, { detail: JSON.stringify(envelope) }));
  }
  function tooLarge(id) {
    answer(id, { ok: false, error: "the request is larger than " + MAX_MESSAGE + " bytes" });
  }

  window.addEventListener(INVOKE_EVENT, function (event) {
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
})
