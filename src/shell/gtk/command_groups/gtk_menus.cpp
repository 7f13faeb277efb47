/*
 * Turns a tree of menu nodes into GTK widgets, shows them as window menu bars or as a popup, and
 * sends an event to the owning page when an item is activated. Bars are kept by window label, and
 * a window's own menu wins over the application menu. A change is shown by destroying the bar and
 * building it again, not by patching widgets. Each item copies the weak hub pointer while it is
 * built, so the hub must be set before a menu is installed or popped up.
 */
#include "shell/gtk/command_groups/gtk_menus.hpp"
#include "core/callback_guard.hpp"
#include "gtk_common/glib_handle.hpp"

#include "shell/command_core/image_resource.hpp"
#include "shell/gtk/gtk_pixbuf.hpp"

namespace tidewell_desktop::shell::gtk::command_groups {
namespace {

namespace sc = shell::command_core;
using sc::json;

// Handler data for one item, freed with its signal connection. Both pointers are weak, so a widget
// on screen keeps neither the model nor the hub alive, and activation does nothing once either is
// gone.
struct Activation {
  std::weak_ptr<sc::MenuNode> node;
  std::weak_ptr<sc::EventHub> hub;
};

void on_activate(GtkMenuItem* item, gpointer data) {
  guarded("A page menu's entry", [&] {
    const auto* activation = static_cast<const Activation*>(data);
    auto node = activation->node.lock();
    auto hub = activation->hub.lock();
    if (!node || !hub) return;
    // GTK has already toggled the widget when this handler runs. The new state is copied to the
    // model first, because the event below reads it from the node.
    if (node->menu_kind() == sc::MenuKind::Check) {
      node->checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)) != FALSE;
    }
    announce_activation(*hub, *node);
  });
}

// Text that does not parse, or names a key GDK does not know, leaves the item without a shortcut
// and reports no error.
void add_accelerator(GtkWidget* item, GtkWidget* label, const std::string& text, GtkAccelGroup* accel) {
  auto parsed = sc::parse_accelerator(text);
  if (!parsed) return;
  const guint key = gdk_keyval_from_name(parsed.value().key.c_str());
  if (key == GDK_KEY_VoidSymbol || key == 0) return;
  // Collected in an int because C++ does not turn an or of C enum flags back into the enum.
  // Control with Shift gives 4 | 1 = 5.
  int mods = 0;
  if (parsed.value().control) mods |= GDK_CONTROL_MASK;
  if (parsed.value().shift) mods |= GDK_SHIFT_MASK;
  if (parsed.value().alt) mods |= GDK_MOD1_MASK;
  if (parsed.value().super) mods |= GDK_SUPER_MASK;
  const auto modifiers = static_cast<GdkModifierType>(mods);
  // With a group the key activates the item and is shown beside it. Without one, as in a popup,
  // the label only displays the shortcut.
  if (accel != nullptr) {
    gtk_widget_add_accelerator(item, "activate", accel, key, modifiers, GTK_ACCEL_VISIBLE);
  } else if (GTK_IS_ACCEL_LABEL(label)) {
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, modifiers);
  }
}

// Declared ahead because build_item and fill call each other for nested menus.
void fill(GtkMenuShell* shell, const sc::MenuNode& menu, GtkAccelGroup* accel, const std::weak_ptr<sc::EventHub>& hub);

// Returns a new floating widget, which the menu shell it is appended to takes over. Separators and
// submenus return early and get neither an activation handler nor an accelerator.
GtkWidget* build_item(const std::shared_ptr<sc::MenuNode>& node, GtkAccelGroup* accel,
                      const std::weak_ptr<sc::EventHub>& hub) {
  GtkWidget* item = nullptr;
  GtkWidget* label = nullptr;
  switch (node->menu_kind()) {
    case sc::MenuKind::Separator:
      return gtk_separator_menu_item_new();
    case sc::MenuKind::Check:
      item = gtk_check_menu_item_new_with_label(node->text.c_str());
      // Before "activate" is connected: setting the state activates the item.
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), node->checked ? TRUE : FALSE);
      label = gtk_bin_get_child(GTK_BIN(item));
      break;
    case sc::MenuKind::Icon: {
      item = gtk_menu_item_new();
      GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
      if (node->icon) {
        // An icon that gives no pixbuf is left out; the item still gets its text.
        if (const auto pixbuf = pixbuf_from(*node->icon)) {
          // The image widget takes its own reference, so the scaled copy can be dropped at the end
          // of this block.
          const auto scaled =
              glib::Object<GdkPixbuf>::adopt(gdk_pixbuf_scale_simple(pixbuf.get(), 16, 16, GDK_INTERP_BILINEAR));
          gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_pixbuf(scaled.get()), FALSE, FALSE, 0);
        }
      }
      label = gtk_accel_label_new(node->text.c_str());
      gtk_label_set_xalign(GTK_LABEL(label), 0.0F);
      // This label sits inside a box, so it must be told which widget's shortcut to show; items
      // made with a label have this link already.
      gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
      gtk_box_pack_end(GTK_BOX(box), label, TRUE, TRUE, 0);
      gtk_container_add(GTK_CONTAINER(item), box);
      break;
    }
    case sc::MenuKind::Submenu: {
      item = gtk_menu_item_new_with_label(node->text.c_str());
      GtkWidget* submenu = gtk_menu_new();
      if (accel != nullptr) gtk_menu_set_accel_group(GTK_MENU(submenu), accel);
      // The same group and hub go down the tree, so shortcuts of nested items also work from the
      // window.
      fill(GTK_MENU_SHELL(submenu), *node, accel, hub);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
      gtk_widget_set_sensitive(item, node->enabled ? TRUE : FALSE);
      return item;
    }
    // A node of kind Menu met inside another menu becomes a plain item, and its children are not
    // built.
    case sc::MenuKind::Item:
    case sc::MenuKind::Menu:
      item = gtk_menu_item_new_with_label(node->text.c_str());
      label = gtk_bin_get_child(GTK_BIN(item));
      break;
  }
  gtk_widget_set_sensitive(item, node->enabled ? TRUE : FALSE);
  if (node->accelerator) add_accelerator(item, label, *node->accelerator, accel);
  // The connection owns the Activation: GLib runs the deleter when the handler is disconnected,
  // which also happens when the item is destroyed.
  g_signal_connect_data(
      item, "activate", G_CALLBACK(on_activate), new Activation{node, hub},
      [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); }, GConnectFlags{});
  return item;
}

void fill(GtkMenuShell* shell, const sc::MenuNode& menu, GtkAccelGroup* accel, const std::weak_ptr<sc::EventHub>& hub) {
  for (const auto& item : menu.items()) gtk_menu_shell_append(shell, build_item(item, accel, hub));
}

// Where a menu bar goes: into the header bar when the window has one, else above the content.
void place_bar(GtkWindow* window, GtkWidget* bar) {
  // A custom title bar that is not a GtkHeaderBar is passed over, and the bar goes above the
  // content.
  GtkWidget* titlebar = gtk_window_get_titlebar(window);
  if (titlebar != nullptr && GTK_IS_HEADER_BAR(titlebar)) {
    gtk_header_bar_pack_start(GTK_HEADER_BAR(titlebar), bar);
    return;
  }
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
  // The mark identifies a box made by an earlier call. Reusing it keeps each rebuild from wrapping
  // the content in one more box.
  if (child != nullptr && GTK_IS_BOX(child) && g_object_get_data(G_OBJECT(child), "tidewell-menu-box") != nullptr) {
    gtk_box_pack_start(GTK_BOX(child), bar, FALSE, FALSE, 0);
    // Packing puts the bar after the content already in the box, so it is moved to position 0.
    gtk_box_reorder_child(GTK_BOX(child), bar, 0);
    return;
  }
  // A window holds a single child, so the box takes that place and holds both the bar and the
  // former content.
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  g_object_set_data(G_OBJECT(box), "tidewell-menu-box", box);
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  if (child != nullptr) {
    // Held across the move: the window drops its reference on removal.
    const auto held = glib::Object<GtkWidget>::retain(child);
    gtk_container_remove(GTK_CONTAINER(window), child);
    gtk_box_pack_start(GTK_BOX(box), child, TRUE, TRUE, 0);
  }
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_widget_show(box);
}

}  // namespace

// Only check items carry "checked": one with rid 7 that was just ticked sends rid 7, its id and
// checked true. The result of sending is dropped.
void announce_activation(sc::EventHub& hub, const sc::MenuNode& item) {
  json payload{{"rid", item.rid}, {"id", item.id}};
  if (item.menu_kind() == sc::MenuKind::Check) payload["checked"] = item.checked;
  (void)hub.emit_to_page(item.owner(), kMenuEvent, payload);
}

// The windows can outlive the installer. Dropping the references alone would leave the bars in
// their containers and the groups attached.
MenuInstaller::~MenuInstaller() {
  for (auto& [label, bar] : bars_) clear(bar);
}

// Null when there is neither an own menu nor an application menu; the window then has no bar.
std::shared_ptr<sc::MenuNode> MenuInstaller::shown_in(const Bar& bar) const { return bar.own ? bar.own : app_menu_; }

// Leaves the window and the own menu in place for the next rebuild. Handles are reset, so a second
// call does nothing.
void MenuInstaller::clear(Bar& bar) {
  if (bar.widget) {
    gtk_widget_destroy(bar.widget.get());
    bar.widget.reset();
  }
  if (bar.accel) {
    gtk_window_remove_accel_group(bar.window.get(), bar.accel.get());
    bar.accel.reset();
  }
}

// Clears before looking for a menu, so a released menu leaves the screen even when nothing
// replaces it.
void MenuInstaller::rebuild(Bar& bar) {
  clear(bar);
  const auto menu = shown_in(bar);
  if (!menu) return;
  bar.accel = glib::Object<GtkAccelGroup>::adopt(gtk_accel_group_new());
  gtk_window_add_accel_group(bar.window.get(), bar.accel.get());
  GtkWidget* widget = gtk_menu_bar_new();
  gtk_widget_set_name(widget, "tidewell-menu-bar");
  fill(GTK_MENU_SHELL(widget), *menu, bar.accel.get(), hub_);
  // Our own reference beside the floating one the container sinks.
  bar.widget = glib::Object<GtkWidget>::retain(widget);
  place_bar(bar.window.get(), widget);
  gtk_widget_show_all(widget);
}

// A null menu takes away the window's own menu, and the application menu shows there again.
void MenuInstaller::install_window_menu(const std::string& label, GtkWindow* window,
                                        std::shared_ptr<sc::MenuNode> menu) {
  auto [entry, added] = bars_.try_emplace(label);
  if (added) entry->second.window = glib::Object<GtkWindow>::retain(window);
  entry->second.own = std::move(menu);
  rebuild(entry->second);
}

void MenuInstaller::install_app_menu(const std::map<std::string, GtkWindow*>& windows,
                                     std::shared_ptr<sc::MenuNode> menu) {
  app_menu_ = std::move(menu);
  // Only adds entries for windows not yet known. The refresh below covers all entries, including
  // windows from earlier calls that are not listed now.
  for (const auto& [label, window] : windows) {
    auto [entry, added] = bars_.try_emplace(label);
    if (added) entry->second.window = glib::Object<GtkWindow>::retain(window);
  }
  refresh();
}

// Returns as soon as the menu is up; the person's choice arrives later through the items'
// activation handlers.
Result<void> MenuInstaller::popup(GtkWindow* window, const sc::MenuNode& menu) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (surface == nullptr || gtk_widget_get_visible(GTK_WIDGET(window)) == FALSE) {
    return make_error("the window is not shown");
  }
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(surface));
  GdkDevice* pointer = seat == nullptr ? nullptr : gdk_seat_get_pointer(seat);
  if (pointer == nullptr) return make_error("there is no pointer");
  int x = 0;
  int y = 0;
  gdk_window_get_device_position(surface, pointer, &x, &y, nullptr);
  GtkWidget* widget = gtk_menu_new();
  gtk_widget_set_name(widget, "tidewell-popup-menu");
  // No accelerator group: shortcuts are displayed but not bound.
  fill(GTK_MENU_SHELL(widget), menu, nullptr, hub_);
  gtk_menu_attach_to_widget(GTK_MENU(widget), GTK_WIDGET(window), nullptr);
  // Items activate after the menu deactivates, so the menu goes once the loop is idle.
  g_signal_connect(widget, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                     guarded("A page menu's deactivation", [&] {
                       g_idle_add(
                           [](gpointer data) -> gboolean {
                             return guarded(G_SOURCE_REMOVE, "Removing a page menu", [&]() -> gboolean {
                               gtk_widget_destroy(GTK_WIDGET(data));
                               return G_SOURCE_REMOVE;
                             });
                           },
                           shell);
                     });
                   }),
                   nullptr);
  gtk_widget_show_all(widget);
  // The position is relative to the window's surface. A pointer at 40, 25 gives a one-pixel
  // rectangle there, and the menu's top left corner is placed on it.
  const GdkRectangle at{x, y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(widget), surface, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
  return {};
}

void MenuInstaller::refresh() {
  for (auto& [label, bar] : bars_) rebuild(bar);
}

// Drops the menus this page made. Bars are rebuilt only when an application or window menu went,
// since the help and windows menus are not read when a bar is built.
void MenuInstaller::release_page(const sc::PageKey& page) {
  bool changed = false;
  const auto owned = [&](const std::shared_ptr<sc::MenuNode>& menu) { return menu && menu->owner() == page; };
  if (owned(app_menu_)) {
    app_menu_.reset();
    changed = true;
  }
  if (owned(help_menu_)) help_menu_.reset();
  if (owned(windows_menu_)) windows_menu_.reset();
  for (auto& [label, bar] : bars_) {
    if (owned(bar.own)) {
      bar.own.reset();
      changed = true;
    }
  }
  if (changed) refresh();
}

// Matches on the window label alone, so it covers every page that window held. An application menu
// made there also disappears from the other windows.
void MenuInstaller::release_window(const std::string& label) {
  const auto owned = [&](const std::shared_ptr<sc::MenuNode>& menu) { return menu && menu->owner().window == label; };
  if (owned(app_menu_)) app_menu_.reset();
  if (owned(help_menu_)) help_menu_.reset();
  if (owned(windows_menu_)) windows_menu_.reset();
  for (auto& [window_label, bar] : bars_) {
    if (owned(bar.own)) bar.own.reset();
  }
  refresh();
}

}  // namespace tidewell_desktop::shell::gtk::command_groups
