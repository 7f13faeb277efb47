(function installTidewellShell(global) {
  "use strict";

  var doc = global.document;

  var TEXTS = Object.freeze({
    en: Object.freeze({ starting: "Starting Tidewell...", reconnecting: "Reconnecting..." }),
    ja: Object.freeze({ starting: "Tidewell を起動中...", reconnecting: "再接続しています..." }),
    "zh-Hans": Object.freeze({ starting: "正在启动 Tidewell...", reconnecting: "正在重新连接..." }),
    "zh-Hant": Object.freeze({ starting: "正在啟動 Tidewell...", reconnecting: "正在重新連線..." })
  });

  var OVERLAY_STYLE =
    "#tw-reconnect{position:fixed;inset:0;z-index:2147483647;box-sizing:border-box;min-width:0;min-height:0;padding:24px;overflow:auto;display:flex;align-items:center;justify-content:center;background:#0a0a12;color:#fff;font-family:system-ui,-apple-system,BlinkMacSystemFont,'Segoe UI',sans-serif}" +
    "#tw-reconnect .tw-shell-reconnect-content{max-width:100%;text-align:center}" +
    "#tw-reconnect .tw-shell-reconnect-spinner{display:block;box-sizing:border-box;width:32px;height:32px;margin:0 auto 16px;border:3px solid rgba(255,255,255,.12);border-top-color:#7c6cfa;border-radius:50%;animation:tw-shell-reconnect-spin .8s linear infinite}" +
    "#tw-reconnect .tw-shell-reconnect-label{margin:0;max-width:min(36rem,100%);overflow-wrap:anywhere;color:rgba(255,255,255,.7);font-size:14px;line-height:1.5}" +
    "@keyframes tw-shell-reconnect-spin{to{transform:rotate(360deg)}}" +
    "@media (prefers-reduced-motion:reduce){#tw-reconnect .tw-shell-reconnect-spinner{animation:none}}";

  function startsWithAny(text, prefixes) {
    for (var i = 0; i < prefixes.length; i += 1) {
      if (text.indexOf(prefixes[i]) === 0) {
        return true;
      }
    }
    return false;
  }

  function pickLanguage() {
    var nav = global.navigator;
    var raw = nav && nav.language ? nav.language : "en";
    var tag = String(raw).toLowerCase();
    if (tag.indexOf("ja") === 0) {
      return "ja";
    }
    if (tag === "zh" || startsWithAny(tag, ["zh-cn", "zh-sg", "zh-hans"])) {
      return "zh-Hans";
    }
    if (startsWithAny(tag, ["zh-tw", "zh-hk", "zh-mo", "zh-hant"])) {
      return "zh-Hant";
    }
    if (tag.indexOf("zh") === 0) {
      return "zh-Hant";
    }
    return "en";
  }

  function setStatus(message) {
    var status = doc.getElementById("status");
    if (!status) {
      return false;
    }
    status.textContent = String(message);
    status.setAttribute("data-tw-shell-status-set", "true");
    return true;
  }

  function ensureOverlayStyles() {
    if (doc.getElementById("tw-reconnect-style")) {
      return;
    }
    var style = doc.createElement("style");
    style.id = "tw-reconnect-style";
    style.textContent = OVERLAY_STYLE;
    (doc.head || doc.documentElement).appendChild(style);
  }

  function showReconnect() {
    var existing = doc.getElementById("tw-reconnect");
    if (existing) {
      return existing;
    }
    ensureOverlayStyles();
    var language = pickLanguage();
    var splash = doc.getElementById("tw-splash");
    if (splash) {
      splash.setAttribute("aria-hidden", "true");
    }
    var overlay = doc.createElement("section");
    overlay.id = "tw-reconnect";
    overlay.lang = language;
    overlay.setAttribute("role", "status");
    overlay.setAttribute("aria-live", "polite");
    overlay.setAttribute("aria-atomic", "true");
    overlay.setAttribute("aria-busy", "true");
    var content = doc.createElement("div");
    content.className = "tw-shell-reconnect-content";
    var spinner = doc.createElement("span");
    spinner.className = "tw-shell-reconnect-spinner";
    spinner.setAttribute("aria-hidden", "true");
    var label = doc.createElement("p");
    label.className = "tw-shell-reconnect-label";
    label.textContent = TEXTS[language].reconnecting;
    content.appendChild(spinner);
    content.appendChild(label);
    overlay.appendChild(content);
    (doc.body || doc.documentElement).appendChild(overlay);
    return overlay;
  }

  function initializeSplash() {
    if (!doc.getElementById("tw-splash")) {
      return;
    }
    var language = pickLanguage();
    doc.documentElement.lang = language;
    var status = doc.getElementById("status");
    if (status && !status.hasAttribute("data-tw-shell-status-set")) {
      setStatus(TEXTS[language].starting);
    }
  }

  global.TidewellShell = Object.freeze({ setStatus: setStatus, showReconnect: showReconnect });

  if (doc.readyState === "loading") {
    doc.addEventListener("DOMContentLoaded", initializeSplash, { once: true });
  } else {
    initializeSplash();
  }
})(window);
