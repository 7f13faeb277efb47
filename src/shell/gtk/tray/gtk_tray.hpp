// StatusNotifierItem tray icon over GDBus with a com.canonical.dbusmenu menu.
#pragma once

#include <functional>
#include <memory>

#include "core/result.hpp"
#include "shell/application.hpp"
#include "shell/tray.hpp"

namespace tidewell_desktop::shell::gtk {

class GtkTray {
 public:
  virtual ~GtkTray() = default;
};

// UI thread. `app` resolves the application handle passed to the config's handlers.
[[nodiscard]] Result<std::unique_ptr<GtkTray>> create_gtk_tray(TrayConfig config,
                                                               std::function<std::shared_ptr<Application>()> app);

}  // namespace tidewell_desktop::shell::gtk
