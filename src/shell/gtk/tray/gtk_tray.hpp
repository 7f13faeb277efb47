// StatusNotifierItem tray icon over GDBus with a com.canonical.dbusmenu menu.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "shell/application.hpp"
#include "shell/image.hpp"
#include "shell/tray.hpp"

namespace tidewell_desktop::shell::gtk {

struct TrayState;
class TrayBus;

// One icon on the session bus, shown by whatever status notifier host the desktop runs. All
// icons of the process share one connection (see TrayBus), each with objects of its own;
// destroying an icon takes its item and menu off the bus. Every member runs on the UI thread.
class GtkTray {
 public:
  ~GtkTray();
  GtkTray(const GtkTray&) = delete;
  GtkTray& operator=(const GtkTray&) = delete;
  GtkTray(GtkTray&&) = delete;
  GtkTray& operator=(GtkTray&&) = delete;

  // The icon's own name, org.kde.StatusNotifierItem-<pid>-<n> (asked for, not waited for: it
  // is owned once the bus has answered, and gets a random part when another process holds
  // it), and its object paths /StatusNotifierItem/<n> and /MenuBar/<n>; none is used again by
  // a later icon.
  [[nodiscard]] const std::string& bus_name() const;
  [[nodiscard]] const std::string& item_path() const;
  [[nodiscard]] const std::string& menu_path() const;
  // The shared connection's name: what watchers pair the item path with, and the sender of
  // the item's signals.
  [[nodiscard]] std::string unique_bus_name() const;
  // The shared connection itself (its "closed" signal tells when the bus dropped it).
  [[nodiscard]] GDBusConnection* connection() const;

  // Replace what hosts show and tell them to read it again.
  [[nodiscard]] Result<void> set_icon(const Image& icon);
  void set_tooltip(std::optional<std::string> tooltip);
  void set_title(std::optional<std::string> title);
  // Replaces the menu entries; fails (changing nothing) on entries without an id or with one twice.
  [[nodiscard]] Result<void> set_menu(std::vector<MenuEntry> menu);
  // A hidden item stays on the bus with the status "Passive", which hosts do not show.
  void set_visible(bool visible);
  void set_menu_on_left_click(bool menu_on_left_click);

 private:
  friend Result<std::unique_ptr<GtkTray>> create_gtk_tray_on(std::shared_ptr<TrayBus> bus, TrayConfig config,
                                                             std::function<std::shared_ptr<Application>()> app);
  explicit GtkTray(std::shared_ptr<TrayState> state);

  std::shared_ptr<TrayState> state_;
  unsigned item_registration_ = 0;
  unsigned menu_registration_ = 0;
  unsigned watcher_watch_ = 0;
};

// Whether create_gtk_tray would take the icon and menu.
[[nodiscard]] Result<void> check_tray_config(const TrayConfig& config);

// UI thread. `app` resolves the application handle passed to the config's handlers. Fails
// without a session bus (see TrayBus::acquire), with an unusable icon or menu, or when the
// item cannot be exported.
[[nodiscard]] Result<std::unique_ptr<GtkTray>> create_gtk_tray(TrayConfig config,
                                                               std::function<std::shared_ptr<Application>()> app);
// The same on a connection the caller made. Sends no call it waits for.
[[nodiscard]] Result<std::unique_ptr<GtkTray>> create_gtk_tray_on(std::shared_ptr<TrayBus> bus, TrayConfig config,
                                                                  std::function<std::shared_ptr<Application>()> app);

}  // namespace tidewell_desktop::shell::gtk
