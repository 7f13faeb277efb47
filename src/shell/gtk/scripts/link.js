// Bridge world: takes over a person's clicks that would open a new window (target "_blank", or
// Ctrl or Shift held) on links to web, mail and telephone addresses. It listens last (on the
// window, bubbling) so a page that cancels the click keeps it. Script-made clicks are left to
// the webview. The address goes on as a new-window request from this frame, so WebKit applies
// the frame's sandbox (no window without allow-popups) and reports the click's user gesture to
// the native side, which checks both, and the scheme again, before anything reaches the system.
(function () {
  "use strict";
  var SCHEMES = ["http:", "https:", "mailto:", "tel:"];
  var open = window.open;

  // The nearest link around the click, through shadow roots too.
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
})
