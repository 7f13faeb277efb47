// Page world, every frame: Notification.requestPermission() answers "granted" where the page
// may notify already, as the web platform says it does. WebKit refuses the question outright
// when no person's input came just before, even for an origin whose permission is granted, so
// a page that asks at load, as pages commonly do, was told "denied" and never notified. Where
// permission is not granted the question goes to WebKit as before. A page that replaces this
// changes only its own answer: what may notify is WebKit's permission of the origin.
(function () {
  "use strict";
  var Notice = window.Notification;
  if (typeof Notice !== "function" || typeof Notice.requestPermission !== "function") {
    return;
  }
  var ask = Notice.requestPermission;
  var permission = Object.getOwnPropertyDescriptor(Notice, "permission");
  var read = permission && permission.get;
  function granted() {
    try {
      return (read ? read.call(Notice) : Notice.permission) === "granted";
    } catch (e) {
      return false;
    }
  }
  Object.defineProperty(Notice, "requestPermission", {
    configurable: true,
    writable: true,
    value: function requestPermission(callback) {
      if (!granted()) {
        return ask.apply(this, arguments);
      }
      if (typeof callback === "function") {
        setTimeout(function () { callback("granted"); }, 0);
      }
      return Promise.resolve("granted");
    },
  });
})
