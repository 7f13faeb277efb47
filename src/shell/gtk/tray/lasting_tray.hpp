// The application's own tray icon, which must outlive its bus connection: the bus may drop
// the connection (another process on the bus can make it do so by flooding the tray), and
// without the icon the person loses Show, Uninstall and Quit for the rest of the run. When the
// connection closes, the icon is made again on a new one, with growing pauses between tries.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "core/result.hpp"
#include "shell/application.hpp"
#include "shell/gtk/tray/gtk_tray.hpp"
#include "shell/tray.hpp"

namespace tidewell_desktop::shell::gtk {

// First pause after the connection closed, doubled after each failed try, up to the maximum.
inline constexpr std::chrono::milliseconds kTrayReconnectFirstDelay{500};
inline constexpr std::chrono::milliseconds kTrayReconnectMaxDelay{30'000};

class LastingTray {
 public:
  // UI thread. Fails as create_gtk_tray does; later failures are retried, not reported.
  [[nodiscard]] static Result<std::unique_ptr<LastingTray>> create(TrayConfig config,
                                                                   std::function<std::shared_ptr<Application>()> app);

  ~LastingTray();
  LastingTray(const LastingTray&) = delete;
  LastingTray& operator=(const LastingTray&) = delete;
  LastingTray(LastingTray&&) = delete;
  LastingTray& operator=(LastingTray&&) = delete;

  // The icon as it is now; null between a closed connection and the next successful try.
  [[nodiscard]] GtkTray* current() const { return tray_.get(); }

 private:
  LastingTray(TrayConfig config, std::function<std::shared_ptr<Application>()> app);
  void watch();
  void on_closed();
  void schedule();
  void retry();

  TrayConfig config_;
  std::function<std::shared_ptr<Application>()> app_;
  std::unique_ptr<GtkTray> tray_;
  void* watched_ = nullptr;  // the GDBusConnection whose "closed" signal is connected
  unsigned long closed_handler_ = 0;
  unsigned retry_source_ = 0;
  std::chrono::milliseconds delay_ = kTrayReconnectFirstDelay;
};

}  // namespace tidewell_desktop::shell::gtk
