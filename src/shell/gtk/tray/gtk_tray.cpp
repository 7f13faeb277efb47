// Placeholder until the StatusNotifierItem lands.
#include "shell/gtk/tray/gtk_tray.hpp"

namespace tidewell_desktop::shell::gtk {

Result<std::unique_ptr<GtkTray>> create_gtk_tray(TrayConfig, std::function<std::shared_ptr<Application>()>) {
  return make_error("tray icons are not supported yet");
}

}  // namespace tidewell_desktop::shell::gtk
