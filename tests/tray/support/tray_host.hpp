// A client that does what a status notifier host does with a tray item: read its properties
// and menu, and forward clicks. Every call waits on the default main context, so the item may
// live in this process or in another one (a whole-app test).
#pragma once

#include <gio/gio.h>

#include <sys/types.h>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "gtk_common/glib_handle.hpp"

namespace tidewell_desktop::testing {

struct HostPixmap {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> argb;  // as sent: A, R, G, B per pixel
};

// What a host should receive for an RGBA image: each pixel as A, R, G, B.
[[nodiscard]] std::vector<std::uint8_t> expected_argb(const std::vector<std::uint8_t>& rgba);

struct HostToolTip {
  std::string icon_name;
  std::vector<HostPixmap> pixmaps;
  std::string title;
  std::string description;
};

struct HostMenuItem {
  std::int32_t id = 0;
  std::string label;  // as sent, mnemonic markers included
  bool enabled = true;
  bool visible = true;
  std::string type = "standard";
  std::vector<HostMenuItem> children;
};

struct HostMenu {
  std::uint32_t revision = 0;
  HostMenuItem root;
};

class TrayHost {
 public:
  // Connects to the session bus named by the environment.
  [[nodiscard]] static Result<TrayHost> connect();

  [[nodiscard]] GDBusConnection* connection() const { return connection_.get(); }

  // The items on the bus, optionally only those of one process, as "<bus name><object path>".
  // Every `item` below is such an address, or a bare bus name for the default path.
  [[nodiscard]] Result<std::vector<std::string>> items(std::optional<pid_t> pid = std::nullopt) const;
  [[nodiscard]] Result<bool> has_owner(const std::string& bus_name) const;

  [[nodiscard]] Result<glib::Variant> item_property(const std::string& item, const char* name) const;
  [[nodiscard]] Result<std::string> item_string(const std::string& item, const char* name) const;
  [[nodiscard]] Result<bool> item_bool(const std::string& item, const char* name) const;
  [[nodiscard]] Result<std::vector<HostPixmap>> icon_pixmaps(const std::string& item) const;
  [[nodiscard]] Result<HostToolTip> tooltip(const std::string& item) const;

  // The item's Menu property, then GetLayout of the whole tree from the root.
  [[nodiscard]] Result<HostMenu> menu(const std::string& item) const;
  // The id of the top-level entry with this label (as shown, mnemonic markers removed).
  [[nodiscard]] Result<std::int32_t> menu_item_id(const std::string& item, const std::string& label) const;
  // Sends Event(id, "clicked"), as a host does when the user picks an entry.
  [[nodiscard]] Result<void> click_menu_item(const std::string& item, std::int32_t id) const;
  [[nodiscard]] Result<void> click_menu_label(const std::string& item, const std::string& label) const;

  // Primary, middle and secondary clicks on the icon.
  [[nodiscard]] Result<void> activate(const std::string& item) const;
  [[nodiscard]] Result<void> secondary_activate(const std::string& item) const;
  [[nodiscard]] Result<void> context_menu(const std::string& item) const;

  // One method call; `reply_type` may be null.
  [[nodiscard]] Result<glib::Variant> call(const std::string& bus_name, const std::string& path, const char* interface,
                                           const char* method, GVariant* parameters, const char* reply_type) const;

 private:
  explicit TrayHost(glib::Object<GDBusConnection> connection) : connection_(std::move(connection)) {}
  glib::Object<GDBusConnection> connection_;
};

// A menu label as a host shows it: "__" is one underscore, a single "_" marks a mnemonic.
[[nodiscard]] std::string shown_label(const std::string& label);

}  // namespace tidewell_desktop::testing
