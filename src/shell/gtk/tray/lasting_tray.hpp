// The application's own tray icon, which must outlive its bus connection: the bus may drop
// the connection (another process on the bus can make it do so by flooding the tray), and
// without the icon the person loses Show, Uninstall and Quit for the rest of the run. When the
// connection closes, the icon is made again on a new one, with growing pauses between tries.
// Every connection is made off the UI thread and given up after a while: a bus that accepts
// and never answers must not freeze the window.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "shell/application.hpp"
#include "shell/gtk/tray/gtk_tray.hpp"
#include "shell/gtk/tray/tray_bus.hpp"
#include "shell/tray.hpp"

namespace tidewell_desktop::shell::gtk {

// First pause before a new try, doubled after each try, up to the maximum.
inline constexpr std::chrono::milliseconds kTrayReconnectFirstDelay{500};
inline constexpr std::chrono::milliseconds kTrayReconnectMaxDelay{30'000};
// Only a connection that stayed open this long starts the pauses over: a bus that drops every
// connection soon after it is made gets ever fewer tries, not one every first pause.
inline constexpr std::chrono::milliseconds kTrayConnectionSettledAfter{30'000};

struct LastingTrayTimings {
  std::chrono::milliseconds first_delay = kTrayReconnectFirstDelay;
  std::chrono::milliseconds max_delay = kTrayReconnectMaxDelay;
  std::chrono::milliseconds settled_after = kTrayConnectionSettledAfter;
  std::chrono::milliseconds connect_timeout = kTrayBusConnectTimeout;
};

class LastingTray {
 public:
  // UI thread. Fails at once only on an icon or menu create_gtk_tray would refuse; the
  // connection is made afterwards, and a bus that cannot be reached is tried again. Until a
  // connection holds the icon, the config's host handler hears that no host shows it.
  [[nodiscard]] static Result<std::unique_ptr<LastingTray>> create(TrayConfig config,
                                                                   std::function<std::shared_ptr<Application>()> app,
                                                                   LastingTrayTimings timings = {});

  ~LastingTray();
  LastingTray(const LastingTray&) = delete;
  LastingTray& operator=(const LastingTray&) = delete;
  LastingTray(LastingTray&&) = delete;
  LastingTray& operator=(LastingTray&&) = delete;

  // The icon as it is now; null until a connection holds it.
  [[nodiscard]] GtkTray* current() const { return tray_.get(); }

  // Change what the icon shows, now when a connection holds it, and every time it is made
  // again: an icon made anew shows the latest settings, not the first ones.
  void set_tooltip(std::optional<std::string> tooltip);
  void set_title(std::optional<std::string> title);
  // Fails, changing nothing, where create_gtk_tray would refuse the image.
  [[nodiscard]] Result<void> set_icon(Image icon);

 private:
  LastingTray(TrayConfig config, std::function<std::shared_ptr<Application>()> app, LastingTrayTimings timings);
  void connect();
  void on_connected(Result<std::shared_ptr<TrayBus>> bus);
  void failed(const std::string& why);
  void watch();
  void unwatch();
  void on_closed();
  void try_again_later();
  void tell_no_host();

  // The settings the next icon is made with: the first ones with every change since.
  TrayConfig config_;
  std::function<std::shared_ptr<Application>()> app_;
  LastingTrayTimings timings_;
  TrayBus::AsyncOnly async_only_;
  std::unique_ptr<PendingBusConnection> pending_;
  std::unique_ptr<GtkTray> tray_;
  void* watched_ = nullptr;  // the GDBusConnection whose "closed" signal is connected
  unsigned long closed_handler_ = 0;
  unsigned retry_source_ = 0;
  std::chrono::milliseconds next_delay_;
  std::chrono::steady_clock::time_point connected_at_{};
  bool was_up_ = false;
  bool quiet_failures_ = false;
  int failures_in_a_row_ = 0;
};

}  // namespace tidewell_desktop::shell::gtk
