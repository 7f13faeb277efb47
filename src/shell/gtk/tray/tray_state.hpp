// What the exported item and menu objects share with the tray that owns them. UI thread only.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gtk_common/glib_handle.hpp"
#include "shell/application.hpp"
#include "shell/gtk/tray/argb_pixmap.hpp"
#include "shell/gtk/tray/tray_bus.hpp"
#include "shell/tray.hpp"

namespace tidewell_desktop::shell::gtk {

inline constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
inline constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

struct TrayState {
  TrayConfig config;
  std::function<std::shared_ptr<Application>()> app;
  ArgbPixmap pixmap;
  // The same icon at other sizes (config.icon_sizes), sent beside it.
  std::vector<ArgbPixmap> other_pixmaps;
  std::shared_ptr<TrayBus> bus;
  // The well-known name asked for; owned once the bus said so.
  std::string bus_name;
  bool owns_name = false;
  // Where this tray's objects live on the shared connection; never used by another tray.
  std::string item_path;
  std::string menu_path;
  // Cancelled when the tray goes, so late replies to our own calls are dropped.
  glib::Object<GCancellable> cancellable = glib::Object<GCancellable>::adopt(g_cancellable_new());
  std::uint32_t menu_revision = 1;
  bool visible = true;
  // What the handler was last told; nothing before the first answer about the watcher.
  std::optional<TrayHostState> host_state;

  // Hands the event to the configured handler; a throwing handler is logged, never propagated.
  void deliver_menu_event(const std::string& entry_id) const;
  void deliver_icon_event(const TrayIconEvent& event) const;
  // Tells the handler when the state differs from what it was last told.
  void deliver_host_state(TrayHostState state);

  [[nodiscard]] GDBusConnection* connection() const { return bus->connection(); }
};

// GDBus callbacks get a weak reference so that a late dispatch after teardown does nothing.
using TrayStateRef = std::weak_ptr<TrayState>;
inline gpointer new_state_ref(const std::shared_ptr<TrayState>& state) { return new TrayStateRef(state); }
inline void free_state_ref(gpointer ref) { delete static_cast<TrayStateRef*>(ref); }
inline std::shared_ptr<TrayState> lock_state_ref(gpointer ref) { return static_cast<TrayStateRef*>(ref)->lock(); }

inline constexpr std::string_view kTrayLogTarget = "tidewell_desktop::shell::gtk::tray";

}  // namespace tidewell_desktop::shell::gtk
