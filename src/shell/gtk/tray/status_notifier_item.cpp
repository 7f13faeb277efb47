/*
 * Puts a tray icon on the session bus as an org.kde.StatusNotifierItem object and answers the
 * hosts that draw it. Property reads are served from the TrayState as it is at that moment, and
 * method calls become click events for the application. The emit functions only announce a change,
 * so the state has to be updated before they are called. Hosts can still call when the state is
 * gone; they then get an error.
 */
#include "shell/gtk/tray/status_notifier_item.hpp"

#include <string>
#include <string_view>

#include "core/callback_guard.hpp"
#include "core/log.hpp"

namespace tidewell_desktop::shell::gtk {
namespace {

// GDBus checks incoming calls against this description and turns away unknown members and wrong
// argument types before the handlers below run. A name added here needs a branch there, and the
// value types must agree.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
  </interface>
</node>)xml";

// Parsed on the first call and kept for the life of the process, so all trays register with the
// same description. Index 0 is the one interface in the XML.
GDBusInterfaceInfo* interface_info() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return node->interfaces[0];
}

// With no elements to infer it from, the element type has to be named.
GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

GVariant* pixmap_entry(const ArgbPixmap& pixmap) {
  // The bytes are copied into the variant (element size 1), so a later set_icon cannot disturb a
  // reply in progress. "@ay" below takes the finished variant over.
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.bytes.data(), pixmap.bytes.size(), 1);
  return g_variant_new("(ii@ay)", pixmap.width, pixmap.height, bytes);
}

// Every size there is: hosts pick the one nearest to what they draw.
GVariant* pixmaps(const TrayState& state) {
  // Without a main picture the list is empty, whatever other_pixmaps holds.
  if (state.pixmap.bytes.empty()) return empty_pixmaps();
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  g_variant_builder_add_value(&builder, pixmap_entry(state.pixmap));
  for (const auto& other : state.other_pixmaps) g_variant_builder_add_value(&builder, pixmap_entry(other));
  return g_variant_builder_end(&builder);
}

// Hosts list items by Title (settings, overflow menus); an item without title text beside its
// icon still needs a readable name there, so the tooltip stands in.
std::string title_of(const TrayConfig& config) {
  // Only an unset title falls through; one set to an empty string is returned as it is. With no
  // title and the tooltip "Syncing", hosts list "Syncing"; with neither, the id.
  if (config.title) return *config.title;
  if (config.tooltip) return *config.tooltip;
  return config.id;
}

GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error,
                       gpointer user_data) {
  // No exception may pass into GLib's C code. GDBus also needs the error set whenever null is
  // returned, which the first function does for that case.
  return guarded_or(
      [&]() -> GVariant* {
        g_set_error_literal(error, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "internal error");
        return nullptr;
      },
      "A tray icon property",
      [&]() -> GVariant* {
        auto state = lock_state_ref(user_data);
        if (!state) {
          g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT, "the tray icon is gone");
          return nullptr;
        }
        const TrayConfig& config = state->config;
        const std::string_view property = name;
        if (property == "Category") return g_variant_new_string("ApplicationStatus");
        if (property == "Id") return g_variant_new_string(config.id.c_str());
        if (property == "Title") return g_variant_new_string(title_of(config).c_str());
        // The same two words as in emit_item_status; a host must read here what the signal told
        // it.
        if (property == "Status") return g_variant_new_string(state->visible ? "Active" : "Passive");
        if (property == "WindowId") return g_variant_new_int32(0);
        if (property == "IconPixmap") return pixmaps(*state);
        if (property == "OverlayIconPixmap" || property == "AttentionIconPixmap") return empty_pixmaps();
        if (property == "IconName") return g_variant_new_string(config.icon_name.c_str());
        if (property == "IconThemePath") return g_variant_new_string(config.icon_theme_path.c_str());
        if (property == "OverlayIconName" || property == "AttentionIconName" || property == "AttentionMovieName") {
          return g_variant_new_string("");
        }
        if (property == "ToolTip") {
          // The fields are icon name, icon pictures, title and descriptive text. The tooltip goes
          // in as the title and the rest stay empty; an unset tooltip gives an empty title.
          return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), config.tooltip.value_or("").c_str(), "");
        }
        if (property == "ItemIsMenu") return g_variant_new_boolean(config.menu_on_left_click ? TRUE : FALSE);
        if (property == "Menu") return g_variant_new_object_path(state->menu_path.c_str());
        // Each property in the XML has a branch above, so this answers only for one declared there
        // without a branch here.
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
        return nullptr;
      });
}

// A host reports a whole click; the shell's pointer events come as press then release, as
// from a native status icon.
void deliver_click(const TrayState& state, MouseButton button) {
  for (ButtonState button_state : {ButtonState::Down, ButtonState::Up}) {
    state.deliver_icon_event(TrayIconEvent{TrayIconEvent::Kind::Click, button, button_state});
  }
}

// None of the declared methods returns a value, so one empty reply serves them all. Each path
// answers exactly once, since answering gives the invocation up. The pointer position a host sends
// is not passed on.
void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                 GDBusMethodInvocation* invocation, gpointer user_data) {
  guarded("A tray icon call", [&] {
    auto state = lock_state_ref(user_data);
    if (!state) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT,
                                            "the tray icon is gone");
      return;
    }
    // Answer first: the handler may run long or end the application.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    const std::string_view name = method;
    if (name == "Activate") {
      deliver_click(*state, MouseButton::Left);
    } else if (name == "SecondaryActivate") {
      deliver_click(*state, MouseButton::Middle);
    } else if (name == "ContextMenu") {
      deliver_click(*state, MouseButton::Right);
    }
    // Scroll has no pointer event of its own in the shell.
  });
}

// There is no setter because the XML declares every property read-only.
const GDBusInterfaceVTable kVTable = {method_call, get_property, nullptr, {}};

}  // namespace

Result<guint> export_status_notifier_item(const std::shared_ptr<TrayState>& state) {
  glib::Error error;
  // The state reference belongs to the registration, and GDBus frees it through free_state_ref
  // once the object is unregistered. Calls are delivered in the main context that is the thread's
  // default here, so this has to run on the UI thread.
  const guint id = g_dbus_connection_register_object(state->connection(), state->item_path.c_str(), interface_info(),
                                                     &kVTable, new_state_ref(state), free_state_ref, error.out());
  // Zero is never a valid id, which lets GtkTray use 0 for "not registered".
  if (id == 0) return make_error("cannot export the status notifier item: " + glib::error_text(error));
  return id;
}

void emit_item_changed(const TrayState& state, const char* signal_name) {
  glib::Error error;
  // The null destination sends the signal to every listener. It carries no value: hosts answer by
  // reading the property again. signal_name must therefore be one of the signals declared without
  // arguments.
  if (!g_dbus_connection_emit_signal(state.connection(), nullptr, state.item_path.c_str(), kItemInterface, signal_name,
                                     nullptr, error.out())) {
    log::warn(kTrayLogTarget, std::string("Cannot announce the tray icon change: ") + glib::error_text(error));
  }
}

}  // namespace tidewell_desktop::shell::gtk

namespace tidewell_desktop::shell::gtk {

void emit_item_status(const TrayState& state) {
  glib::Error error;
  // Unlike the other signals, this one carries the new value, so it is built from state.visible.
  // ~GtkTray sends it while the item is still registered, to have hosts hide the icon.
  if (!g_dbus_connection_emit_signal(state.connection(), nullptr, state.item_path.c_str(), kItemInterface, "NewStatus",
                                     g_variant_new("(s)", state.visible ? "Active" : "Passive"), error.out())) {
    log::warn(kTrayLogTarget, std::string("Cannot announce the tray icon status: ") + glib::error_text(error));
  }
}

}  // namespace tidewell_desktop::shell::gtk
