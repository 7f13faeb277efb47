// Input world of the top frame: tells the native side that a person's input (a trusted press,
// release, key or touch) landed on the page's own document. Input inside one of its frames is
// dispatched to the frame's document and never reaches this one. Page scripts can neither post
// to this world's handler nor make trusted events.
//
// config: { handler } from the shell, as JSON.
(function (config) {
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers[config.handler];
  if (!handler) {
    return;
  }
  ["mousedown", "mouseup", "keydown", "touchend"].forEach(function (type) {
    window.addEventListener(type, function (event) {
      if (event.isTrusted) {
        handler.postMessage(type);
      }
    }, true);
  });
})
