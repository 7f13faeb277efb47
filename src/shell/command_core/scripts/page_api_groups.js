// The page API's command groups (app, event, window, webview, opener, path, resources, image,
// menu, tray): a function that receives window.__TIDEWELL__ under construction and its `invoke`
// and adds the namespaces. Runs at document start, before page scripts: the globals it uses
// are captured here so a page that replaces them later cannot change what the API does.
(function (api, invoke) {
  "use strict";
  var btoa_ = window.btoa.bind(window);
  var atob_ = window.atob.bind(window);
  var fromCharCode = String.fromCharCode;
  var setTimeout_ = window.setTimeout.bind(window);
  var isArray = Array.isArray;

  function call(command) {
    return function (args) { return invoke(command, args === undefined ? null : args); };
  }
  function onWindow(command) {
    return function (label) { return invoke(command, label === undefined || label === null ? null : { label: label }); };
  }
  function idList(items) { return isArray(items) ? items.slice() : [items]; }
  function rejectType(message) { return Promise.reject(new TypeError(message)); }

  // Events: one outstanding poll per document collects what was delivered to its listeners.
  var handlers = new Map();
  var polling = false;
  function deliver(batch) {
    if (!isArray(batch)) return;
    batch.forEach(function (d) {
      var handler = handlers.get(d.listener);
      if (!handler) return;
      try {
        handler({ event: d.event, id: d.listener, payload: d.payload });
      } catch (e) {
        setTimeout_(function () { throw e; }, 0);
      }
    });
  }
  function pump() {
    if (polling || handlers.size === 0) return;
    polling = true;
    invoke("event.poll", null).then(function (batch) {
      polling = false;
      deliver(batch);
      pump();
    }, function () {
      polling = false;
      setTimeout_(pump, 1000);
    });
  }
  function unlisten(rid) {
    handlers.delete(rid);
    return invoke("event.unlisten", { rid: rid });
  }
  function listenWith(command, args, handler) {
    if (typeof handler !== "function") return rejectType("the handler must be a function");
    return invoke(command, args).then(function (rid) {
      handlers.set(rid, handler);
      pump();
      var stop = function () { return unlisten(rid); };
      stop.id = rid;
      return stop;
    });
  }

  // Menu item and tray icon actions arrive as shell events for the page that made them.
  var actions = { "tidewell://menu": new Map(), "tidewell://tray": new Map() };
  var actionListeners = {};
  function withActions(event) {
    if (!actionListeners[event]) {
      actionListeners[event] = listenWith("event.listen", { event: event }, function (e) {
        var action = e.payload && actions[event].get(e.payload.rid);
        if (action) action(e.payload);
      }).catch(function (error) {
        actionListeners[event] = null;
        throw error;
      });
    }
    return actionListeners[event];
  }
  function createWithAction(command, event, options) {
    var args = Object.assign({}, options || {});
    var action = args.action;
    delete args.action;
    if (action !== undefined && typeof action !== "function") return rejectType("action must be a function");
    var ready = action ? withActions(event) : Promise.resolve();
    return ready.then(function () { return invoke(command, args); }).then(function (result) {
      var rid = typeof result === "number" ? result : result.rid;
      if (action) actions[event].set(rid, action);
      return result;
    });
  }

  function toBase64(data) {
    var bytes = data instanceof Uint8Array ? data
      : data instanceof ArrayBuffer ? new Uint8Array(data)
      : isArray(data) ? Uint8Array.from(data) : null;
    if (!bytes) throw new TypeError("expected a Uint8Array, an ArrayBuffer or an array of numbers");
    var text = "";
    for (var i = 0; i < bytes.length; i += 0x8000) {
      text += fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa_(text);
  }
  function fromBase64(text) {
    var binary = atob_(text);
    var out = new Uint8Array(binary.length);
    for (var i = 0; i < binary.length; i += 1) out[i] = binary.charCodeAt(i);
    return out;
  }
  function encoded(fn) {
    return function () {
      try {
        return fn.apply(null, arguments);
      } catch (e) {
        return Promise.reject(e);
      }
    };
  }

  api.app = {
    getName: call("app.name"),
    getVersion: call("app.version"),
    getIdentifier: call("app.identifier"),
    getShellVersion: call("app.shell_version"),
    getBundleType: call("app.bundle_type"),
    listen: function (event, handler) { return listenWith("app.listen", { event: event }, handler); },
    unlisten: function (id) { return unlisten(id); }
  };

  api.event = {
    listen: function (event, handler) { return listenWith("event.listen", { event: event }, handler); },
    unlisten: function (id) { return unlisten(id); },
    emit: function (event, payload) {
      return invoke("event.emit", { event: event, payload: payload === undefined ? null : payload });
    },
    emitTo: function (target, event, payload) {
      return invoke("event.emit_to", { target: target, event: event, payload: payload === undefined ? null : payload });
    }
  };

  function flag(name) {
    return function (label) { return api.window.state(label).then(function (state) { return state[name]; }); };
  }
  api.window = {
    list: call("window.list"),
    monitors: call("window.monitors"),
    cursorPosition: call("window.cursor_position"),
    position: onWindow("window.position"),
    size: onWindow("window.size"),
    scaleFactor: onWindow("window.scale_factor"),
    title: onWindow("window.title"),
    theme: onWindow("window.theme"),
    state: onWindow("window.state"),
    isVisible: flag("visible"),
    isFocused: flag("focused"),
    isMaximized: flag("maximized"),
    isMinimized: flag("minimized"),
    isFullscreen: flag("fullscreen"),
    isDecorated: flag("decorated"),
    isResizable: flag("resizable"),
    isClosable: flag("closable"),
    isAlwaysOnTop: flag("alwaysOnTop"),
    isEnabled: flag("enabled"),
    toggleMaximize: onWindow("window.toggle_maximize"),
    startDragging: onWindow("window.start_dragging")
  };

  api.webview = {
    list: call("webview.list"),
    bounds: onWindow("webview.bounds"),
    toggleDevtools: onWindow("webview.toggle_devtools")
  };

  api.opener = {
    openUrl: function (url) { return invoke("opener.open_url", { url: url }); },
    revealItemInDir: function (path) { return invoke("opener.reveal", { path: path }); }
  };

  api.path = {
    sep: "/",
    delimiter: ":",
    dir: function (name) { return invoke("path.dir", { name: name }); },
    join: function () { return invoke("path.join", { parts: Array.prototype.slice.call(arguments) }); },
    normalize: function (path) { return invoke("path.normalize", { path: path }); },
    split: function (path) { return invoke("path.split", { path: path }); },
    dirname: function (path) { return api.path.split(path).then(function (p) { return p.dir; }); },
    basename: function (path) { return api.path.split(path).then(function (p) { return p.base; }); },
    extname: function (path) { return api.path.split(path).then(function (p) { return p.ext; }); }
  };
  ["home", "config", "data", "localData", "cache", "runtime", "temp", "desktop", "document", "download", "music",
   "picture", "public", "template", "video", "appConfig", "appData", "appCache", "appLog"].forEach(function (name) {
    api.path[name + "Dir"] = function () { return invoke("path.dir", { name: name }); };
  });

  function forget(rid) {
    actions["tidewell://menu"].delete(rid);
    actions["tidewell://tray"].delete(rid);
    handlers.delete(rid);
  }
  api.resources = {
    close: function (rid) {
      return invoke("resources.close", { rid: rid }).then(function (value) { forget(rid); return value; });
    }
  };

  api.image = {
    fromBytes: encoded(function (bytes) { return invoke("image.from_bytes", { bytes: toBase64(bytes) }); }),
    fromPath: function (path) { return invoke("image.from_path", { path: path }); },
    fromRgba: encoded(function (rgba, width, height) {
      return invoke("image.from_rgba", { rgba: toBase64(rgba), width: width, height: height });
    }),
    rgba: function (rid) {
      return invoke("image.rgba", { rid: rid }).then(function (r) { return fromBase64(r); });
    },
    size: function (rid) { return invoke("image.size", { rid: rid }); }
  };

  function setter(command, key) {
    return function (rid, value) {
      var args = { rid: rid };
      args[key] = value === undefined ? null : value;
      return invoke(command, args);
    };
  }
  function menuSet(key) { return setter("menu.set", key); }
  api.menu = {
    create: function (options) { return createWithAction("menu.new", "tidewell://menu", options); },
    append: function (rid, items) { return invoke("menu.append", { rid: rid, items: idList(items) }); },
    prepend: function (rid, items) { return invoke("menu.prepend", { rid: rid, items: idList(items) }); },
    insert: function (rid, items, position) {
      return invoke("menu.insert", { rid: rid, items: idList(items), position: position });
    },
    remove: function (rid, item) { return invoke("menu.remove", { rid: rid, item: item }); },
    removeAt: function (rid, position) { return invoke("menu.remove_at", { rid: rid, position: position }); },
    items: function (rid) { return invoke("menu.items", { rid: rid }); },
    get: function (rid) { return invoke("menu.get", { rid: rid }); },
    set: function (rid, changes) { return invoke("menu.set", Object.assign({}, changes || {}, { rid: rid })); },
    setText: menuSet("text"),
    setEnabled: menuSet("enabled"),
    setChecked: menuSet("checked"),
    setAccelerator: menuSet("accelerator"),
    setIcon: menuSet("icon"),
    popup: function (rid, window) { return invoke("menu.popup", { rid: rid, window: window === undefined ? null : window }); },
    setAsAppMenu: function (rid) { return invoke("menu.set_as_app_menu", { rid: rid }); },
    setAsWindowMenu: function (rid, window) {
      return invoke("menu.set_as_window_menu", { rid: rid, window: window === undefined ? null : window });
    },
    setAsHelpMenu: function (rid) { return invoke("menu.set_as_help_menu", { rid: rid }); },
    setAsWindowsMenu: function (rid) { return invoke("menu.set_as_windows_menu", { rid: rid }); }
  };

  api.tray = {
    create: function (options) { return createWithAction("tray.new", "tidewell://tray", options); },
    getById: function (id) { return invoke("tray.get_by_id", { id: id }); },
    removeById: function (id) {
      return invoke("tray.remove_by_id", { id: id }).then(function (rid) { if (rid !== null) forget(rid); return rid !== null; });
    },
    setIcon: setter("tray.set_icon", "icon"),
    setIconAsTemplate: setter("tray.set_icon_as_template", "asTemplate"),
    setMenu: setter("tray.set_menu", "menu"),
    setTitle: setter("tray.set_title", "title"),
    setTooltip: setter("tray.set_tooltip", "tooltip"),
    setVisible: setter("tray.set_visible", "visible"),
    setTempDirPath: setter("tray.set_temp_dir", "path"),
    setShowMenuOnLeftClick: setter("tray.set_show_menu_on_left_click", "enabled")
  };
})
