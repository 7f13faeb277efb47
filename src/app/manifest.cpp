#include "app/manifest.hpp"

#include "app/app_icon.hpp"
#include "app/embedded_ui.hpp"
#include "shell/window.hpp"

namespace tidewell_desktop {
namespace {

shell::WindowSpec main_window() {
  shell::WindowSpec window;
  window.label = shell::kMainWindowLabel;
  window.url = kSplashPage;
  window.title = "Tidewell";
  window.width = 1000;
  window.height = 700;
  window.min_width = 720;
  window.min_height = 480;
  window.visible = false;  // the setup hook decides when it first appears
  window.resizable = true;
  window.maximizable = true;
  window.minimizable = true;
  window.closable = true;
  window.focus = true;
  window.decorations = true;
  window.title_bar_overlay = true;
  window.hidden_title = true;
  window.drag_drop = true;
  return window;
}

// Built-in content and the agent's web interface on any local port, in the main window only.
shell::CapabilityGrant default_grant() {
  shell::CapabilityGrant grant;
  grant.identifier = "default";
  // Must hold the same label as the window above, or the permissions would name a window that does
  // not exist.
  grant.windows = {shell::kMainWindowLabel};
  grant.local = true;
  grant.remote_origins = {"http://localhost:*", "http://127.0.0.1:*"};
  grant.permissions = {
      "application.default", "events.default",         "images.default", "menus.default",
      "paths.default",       "resources.default",      "tray.default",   "webviews.default",
      "windows.default",     "windows.start-dragging", "links.default",
  };
  return grant;
}

}  // namespace

shell::Manifest build_manifest() {
  shell::Manifest manifest;
  manifest.product_name = "Tidewell";
  manifest.version = "1.0.0";
  manifest.identifier = kApplicationIdentifier;
  manifest.description = "Tidewell Desktop - Native wrapper for agent web UI";
  manifest.package_name = "tidewell-desktop";
  manifest.windows = {main_window()};
  manifest.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                           "icons/icon.icns", "icons/icon.ico",    "icons/icon.png"};
  manifest.default_window_icon = default_window_icon();
  manifest.window_icon_name = kApplicationIdentifier;
  manifest.window_icon_pngs = theme_icon_pngs();
  manifest.grants = {default_grant()};
  manifest.assets = {
      {"/index.html", shell::Asset{embedded::index_html(), "text/html"}},
      {"/shell.js", shell::Asset{embedded::shell_js(), "text/javascript"}},
  };
  return manifest;
}

}  // namespace tidewell_desktop
