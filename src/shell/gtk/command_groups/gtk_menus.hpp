// Menus on screen: GTK widgets built from the page's menu model, as a menu bar in a window
// (the window and application menus), or popped up at the pointer. Activating an item tells
// the page that made it. UI thread.
#pragma once

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <string>

#include "gtk_common/glib_handle.hpp"
#include "shell/command_core/event_hub.hpp"
#include "shell/command_core/menu_model.hpp"

namespace tidewell_desktop::shell::gtk::command_groups {

inline constexpr const char* kMenuEvent = "tidewell://menu";

// Tells the item's page that it was activated: {rid, id, checked}.
void announce_activation(shell::command_core::EventHub& hub, const shell::command_core::MenuNode& item);

class MenuInstaller {
 public:
  MenuInstaller() = default;
  ~MenuInstaller();
  MenuInstaller(const MenuInstaller&) = delete;
  MenuInstaller& operator=(const MenuInstaller&) = delete;

  void set_events(std::weak_ptr<shell::command_core::EventHub> hub) { hub_ = std::move(hub); }

  // A window's own menu bar; it takes precedence over the application menu in that window.
  void install_window_menu(const std::string& label, GtkWindow* window,
                           std::shared_ptr<shell::command_core::MenuNode> menu);
  // The application menu, shown as the menu bar of every listed window without a menu of its own.
  void install_app_menu(const std::map<std::string, GtkWindow*>& windows,
                        std::shared_ptr<shell::command_core::MenuNode> menu);
  void set_help_menu(std::shared_ptr<shell::command_core::MenuNode> submenu) { help_menu_ = std::move(submenu); }
  void set_windows_menu(std::shared_ptr<shell::command_core::MenuNode> submenu) { windows_menu_ = std::move(submenu); }

  [[nodiscard]] Result<void> popup(GtkWindow* window, const shell::command_core::MenuNode& menu);

  // Rebuilds every installed bar from the model.
  void refresh();

  void release_page(const shell::command_core::PageKey& page);
  void release_window(const std::string& label);

 private:
  struct Bar {
    glib::Object<GtkWindow> window;
    glib::Object<GtkWidget> widget;  // the current GtkMenuBar
    glib::Object<GtkAccelGroup> accel;
    std::shared_ptr<shell::command_core::MenuNode> own;  // the window menu, if any
  };
  [[nodiscard]] std::shared_ptr<shell::command_core::MenuNode> shown_in(const Bar& bar) const;
  void rebuild(Bar& bar);
  static void clear(Bar& bar);

  std::weak_ptr<shell::command_core::EventHub> hub_;
  std::map<std::string, Bar> bars_;
  std::shared_ptr<shell::command_core::MenuNode> app_menu_;
  std::shared_ptr<shell::command_core::MenuNode> help_menu_;
  std::shared_ptr<shell::command_core::MenuNode> windows_menu_;
};

}  // namespace tidewell_desktop::shell::gtk::command_groups
