// The application's handle on a tray icon it added (shell::Tray): requests from any thread are
// carried out on the UI thread by the lasting tray, which shows them on every connection it makes.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "shell/gtk/tray/lasting_tray.hpp"
#include "shell/gtk/ui_dispatcher.hpp"
#include "shell/tray.hpp"

namespace tidewell_desktop::shell::gtk {

// `tray` belongs to the shell; once it is gone every request fails. `texts_shown` hears each new
// tooltip and title on the UI thread (pages may not pose as the application's tray with them).
[[nodiscard]] std::shared_ptr<Tray> make_tray_handle(std::weak_ptr<LastingTray> tray, std::shared_ptr<UiDispatcher> ui,
                                                     std::function<void(const std::string&)> texts_shown = {});

}  // namespace tidewell_desktop::shell::gtk
