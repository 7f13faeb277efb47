/*
 * Serves the tray menu to D-Bus hosts as a com.canonical.dbusmenu object. export_dbus_menu
 * registers the object; incoming calls then reach method_call, which locks the shared TrayState
 * and hands it to the handler for that method. Handlers read the menu from that state, build
 * GVariant replies and answer the invocation, and clicks leave through deliver_menu_event after
 * the reply is sent. Node ids are positions: the root is 0 and menu[i] is i + 1, so an id has
 * meaning only for the menu as it stands at that moment. When the menu changes,
 * emit_menu_layout_changed tells hosts to fetch it again.
 */
#include "shell/gtk/tray/dbus_menu.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "core/callback_guard.hpp"
#include "core/log.hpp"

namespace tidewell_desktop::shell::gtk {
namespace {

// GDBus checks incoming calls against this description and refuses wrong argument types before
// method_call runs. That is why the handlers can unpack with fixed format strings; a signature
// changed here must be changed in its handler too.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg name="revision" type="u"/>
      <arg name="parent" type="i"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg name="id" type="i"/>
      <arg name="timestamp" type="u"/>
    </signal>
  </interface>
</node>)xml";

constexpr gint32 kRootId = 0;
// Unknown ids reported back in one reply; the rest are ignored. Another process on the bus
// may send millions; the reply must stay small whatever it sends.
constexpr std::size_t kMaxReportedUnknownIds = 16;

// Parsed on the first call and kept for the life of the process. The result is borrowed from that
// node, so callers must not free it.
GDBusInterfaceInfo* interface_info() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return node->interfaces[0];
}

// With three entries, ids 1 to 3 are items while 0, 4 and negative ids are not. The sign test
// comes first because a negative id would turn into a huge number in the unsigned cast.
bool is_item(const TrayState& state, gint32 id) {
  return id > kRootId && static_cast<std::size_t>(id) <= state.config.menu.size();
}
bool is_known(const TrayState& state, gint32 id) { return id == kRootId || is_item(state, id); }
// Requires is_item(state, id): id 1 gives menu[0], but the root's 0 would index far out of range.
// The reference points into the menu and lasts only as long as the menu is unchanged.
const MenuEntry& entry_of(const TrayState& state, gint32 id) {
  return state.config.menu[static_cast<std::size_t>(id - 1)];
}

// One property of a node, or nullptr when the node does not have it.
GVariant* property_of(const TrayState& state, gint32 id, std::string_view name) {
  // The id must be known already, since any id but the root goes straight to entry_of. The values
  // returned are floating references, which the container or reply they are put into takes over.
  if (id == kRootId) {
    if (name == "children-display") return g_variant_new_string("submenu");
    return nullptr;
  }
  const MenuEntry& entry = entry_of(state, id);
  if (name == "label") return g_variant_new_string(dbus_menu_label(entry.label).c_str());
  if (name == "enabled") return g_variant_new_boolean(entry.enabled ? TRUE : FALSE);
  if (name == "visible") return g_variant_new_boolean(TRUE);
  if (name == "type") return g_variant_new_string("standard");
  return nullptr;
}

std::vector<std::string_view> all_properties(gint32 id) {
  if (id == kRootId) return {"children-display"};
  return {"type", "label", "enabled", "visible"};
}

// The property names a call asks for, reduced to those any node has (so a list of a million
// names costs one pass); nullopt when it asks for all.
using WantedProperties = std::optional<std::vector<std::string_view>>;

// a{sv} with the node's properties, limited to `wanted` when given.
GVariant* properties_of(const TrayState& state, gint32 id, const WantedProperties& wanted) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  for (std::string_view name : all_properties(id)) {
    // The loop runs over the node's own properties, so the request can narrow the result but not
    // enlarge or reorder it. An empty `wanted` list, as opposed to nullopt, yields an empty
    // dictionary.
    if (wanted && std::find(wanted->begin(), wanted->end(), name) == wanted->end()) continue;
    if (GVariant* value = property_of(state, id, name)) {
      // The copy into std::string supplies the terminating NUL that the format's `s` needs and a
      // string_view does not promise. The builder takes over the floating `value`.
      g_variant_builder_add(&builder, "{sv}", std::string(name).c_str(), value);
    }
  }
  return g_variant_builder_end(&builder);
}

// (ia{sv}av) for a node; the root lists the entries when depth allows (-1: unlimited).
GVariant* layout_of(const TrayState& state, gint32 id, gint32 depth, const WantedProperties& wanted) {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  // Only the root has children, so the recursion goes one level deep at most. A depth of 1 on the
  // root lists the entries, which are then built with depth 0; a depth of 0 gives the root with an
  // empty child list; -1 is passed down unchanged.
  if (id == kRootId && depth != 0) {
    for (std::size_t i = 0; i < state.config.menu.size(); ++i) {
      const auto child_id = static_cast<gint32>(i + 1);
      g_variant_builder_add(&children, "v", layout_of(state, child_id, depth < 0 ? depth : depth - 1, wanted));
    }
  }
  // The plain `av` takes the builder itself and finishes it, so there is no g_variant_builder_end
  // for `children`. The `@a{sv}` part takes a finished value instead.
  return g_variant_new("(i@a{sv}av)", id, properties_of(state, id, wanted), &children);
}

WantedProperties wanted_properties(GVariant* string_array) {
  // An empty request means every property. A request naming only unknown properties falls through
  // and returns an empty list, which means none of them.
  if (g_variant_n_children(string_array) == 0) return std::nullopt;
  static constexpr std::array<std::string_view, 5> kKnown = {"children-display", "type", "label", "enabled", "visible"};
  std::vector<std::string_view> out;
  GVariantIter iter;
  g_variant_iter_init(&iter, string_array);
  const gchar* s = nullptr;
  while (g_variant_iter_next(&iter, "&s", &s)) {
    const auto known = std::find(kKnown.begin(), kKnown.end(), std::string_view(s));
    // Stores the view from kKnown, not the one from the message: kKnown is static, so the result
    // may outlive `string_array`. For example label, foo, label becomes just label.
    if (known != kKnown.end() && std::find(out.begin(), out.end(), *known) == out.end()) out.push_back(*known);
  }
  return out;
}

// The ids of an `ai` argument split into the menu's nodes, each once in the order first
// named, and at most kMaxReportedUnknownIds unknown ones: bounded by the menu's size, not by
// what the caller sent.
struct SortedIds {
  std::vector<gint32> known;
  std::vector<gint32> unknown;
  std::size_t unknown_count = 0;
};
SortedIds sort_ids(const TrayState& state, GVariant* int_array) {
  gsize count = 0;
  // The pointer is borrowed from `int_array`, which must stay alive through the loop.
  const auto* values = static_cast<const gint32*>(g_variant_get_fixed_array(int_array, &count, sizeof(gint32)));
  SortedIds out;
  // One flag per node, with the extra slot for the root at index 0. With three entries, the ids 2,
  // 0, 2, 9 give known 2, 0 and unknown 9.
  std::vector<bool> seen(state.config.menu.size() + 1, false);
  for (gsize i = 0; i < count; ++i) {
    const gint32 id = values[i];
    if (!is_known(state, id)) {
      ++out.unknown_count;
      // Repeats of an unknown id are kept as they come; the cap is what bounds this list.
      if (out.unknown.size() < kMaxReportedUnknownIds) out.unknown.push_back(id);
    } else if (!seen[static_cast<std::size_t>(id)]) {
      seen[static_cast<std::size_t>(id)] = true;
      out.known.push_back(id);
    }
  }
  return out;
}

// Copies the ids, so the vector may be a temporary. An empty vector gives a valid empty `ai`,
// because GLib accepts a null data pointer when the count is zero.
GVariant* id_list(const std::vector<gint32>& ids) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, ids.data(), ids.size(), sizeof(gint32));
}

// This answers the call and gives up the invocation, so a caller must return right after it; a
// second answer would be an error.
void return_unknown_id(GDBusMethodInvocation* invocation, gint32 id) {
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no menu item with id %d",
                                        id);
}

// The entry to activate for an event, or nullopt: only clicks on enabled entries count.
std::optional<std::string> clicked_entry(const TrayState& state, gint32 id, std::string_view event_id) {
  // The is_item test has to precede entry_of, and it also drops clicks on the root, which is a
  // known id but has no entry.
  if (event_id != "clicked" || !is_item(state, id)) return std::nullopt;
  const MenuEntry& entry = entry_of(state, id);
  if (!entry.enabled) return std::nullopt;
  // Returned as a copy, so the id stays usable whatever happens to the menu before it is
  // delivered.
  return entry.id;
}

void handle_get_layout(const TrayState& state, GVariant* parameters, GDBusMethodInvocation* invocation) {
  gint32 parent = 0;
  gint32 depth = 0;
  GVariant* names = nullptr;
  g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
  // The `@` format hands out a new reference. The owner is created before the first return so that
  // the error path releases it as well.
  const glib::Variant names_owner(names);
  if (!is_known(state, parent)) return return_unknown_id(invocation, parent);
  // The layout travels with the revision it belongs to, the same field that LayoutUpdated carries.
  g_dbus_method_invocation_return_value(
      invocation,
      g_variant_new("(u@(ia{sv}av))", state.menu_revision, layout_of(state, parent, depth, wanted_properties(names))));
}

void handle_get_group_properties(const TrayState& state, GVariant* parameters, GDBusMethodInvocation* invocation) {
  GVariant* ids = nullptr;
  GVariant* names = nullptr;
  g_variant_get(parameters, "(@ai@as)", &ids, &names);
  const glib::Variant ids_owner(ids);
  const glib::Variant names_owner(names);
  std::vector<gint32> wanted_ids;
  // An empty id list asks for every node, root included: three entries give the ids 0, 1, 2 and 3.
  if (g_variant_n_children(ids) == 0) {
    for (gint32 id = kRootId; id <= static_cast<gint32>(state.config.menu.size()); ++id) wanted_ids.push_back(id);
  } else {
    wanted_ids = sort_ids(state, ids).known;  // unknown ids are left out, as the protocol says
  }
  const auto wanted_names = wanted_properties(names);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ia{sv})"));
  for (gint32 id : wanted_ids) {
    g_variant_builder_add(&builder, "(i@a{sv})", id, properties_of(state, id, wanted_names));
  }
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &builder));
}

void handle_get_property(const TrayState& state, GVariant* parameters, GDBusMethodInvocation* invocation) {
  gint32 id = 0;
  const gchar* name = nullptr;
  g_variant_get(parameters, "(i&s)", &id, &name);
  // Must come before property_of, which does not check the id itself.
  if (!is_known(state, id)) return return_unknown_id(invocation, id);
  GVariant* value = property_of(state, id, name);
  // A name that exists on another kind of node ends up here too, for example "label" asked of the
  // root.
  if (value == nullptr) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                          "menu item %d has no property %s", id, name);
    return;
  }
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
}

void handle_event(const TrayState& state, GVariant* parameters, GDBusMethodInvocation* invocation) {
  gint32 id = 0;
  const gchar* event_id = nullptr;
  // The null destinations skip the event's data and timestamp. `&s` borrows event_id from
  // `parameters` without copying it.
  g_variant_get(parameters, "(i&svu)", &id, &event_id, nullptr, nullptr);
  if (!is_known(state, id)) return return_unknown_id(invocation, id);
  // Worked out before the reply, because replying gives up the invocation, and event_id points
  // into the parameters that belong to it.
  auto entry = clicked_entry(state, id, event_id);
  // Answer first: the handler may run long or end the application.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // Clicks on disabled entries, and events other than "clicked", have been answered as successes
  // by now and end here without effect.
  if (entry) state.deliver_menu_event(*entry);
}

void handle_event_group(const TrayState& state, GVariant* parameters, GDBusMethodInvocation* invocation) {
  GVariant* events = nullptr;
  g_variant_get(parameters, "(@a(isvu))", &events);
  const glib::Variant events_owner(events);
  std::vector<gint32> unknown;
  std::size_t unknown_count = 0;
  // Each entry at most once per group, whatever the group repeats.
  std::vector<std::string> clicked;
  GVariantIter iter;
  g_variant_iter_init(&iter, events);
  gint32 id = 0;
  const gchar* event_id = nullptr;
  while (g_variant_iter_next(&iter, "(i&svu)", &id, &event_id, nullptr, nullptr)) {
    if (!is_known(state, id)) {
      ++unknown_count;
      // The list stops at the cap but the count goes on, since the test after the loop needs the
      // full number: 20 unknown events keep 16 ids yet still count as 20.
      if (unknown.size() < kMaxReportedUnknownIds) unknown.push_back(id);
    } else if (auto entry = clicked_entry(state, id, event_id)) {
      // `clicked` can hold no more ids than the menu has entries, so this search stays short
      // however long the group is.
      if (std::find(clicked.begin(), clicked.end(), *entry) == clicked.end()) clicked.push_back(std::move(*entry));
    }
  }
  // The call fails only if every event named an unknown id; with two unknown out of three it
  // succeeds and lists those two. The test for more than zero keeps an empty group, where both
  // counts are 0, from reaching front() on an empty list.
  if (unknown_count > 0 && unknown_count == g_variant_n_children(events)) {
    return return_unknown_id(invocation, unknown.front());
  }
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", id_list(unknown)));
  // Delivered after the reply, as in handle_event, in the order the entries were first clicked.
  // The ids are copies, so they do not depend on `events` or on the menu.
  for (const auto& entry : clicked) state.deliver_menu_event(entry);
}

void handle_about_to_show(const TrayState& state, GVariant* parameters, GDBusMethodInvocation* invocation) {
  gint32 id = 0;
  g_variant_get(parameters, "(i)", &id);
  if (!is_known(state, id)) return return_unknown_id(invocation, id);
  // Changes are announced with LayoutUpdated, so the host's copy is current.
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
}

void handle_about_to_show_group(const TrayState& state, GVariant* parameters, GDBusMethodInvocation* invocation) {
  GVariant* ids = nullptr;
  g_variant_get(parameters, "(@ai)", &ids);
  const glib::Variant ids_owner(ids);
  // The first list, of menus needing an update, is empty for the same reason handle_about_to_show
  // answers FALSE. Unknown ids go in the second list and do not fail the call.
  g_dbus_method_invocation_return_value(invocation,
                                        g_variant_new("(@ai@ai)", id_list({}), id_list(sort_ids(state, ids).unknown)));
}

void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
                 GDBusMethodInvocation* invocation, gpointer user_data) {
  guarded("A tray menu call", [&] {
    // Held in a local until the handler returns, so the handlers can take the state by plain
    // reference, even while deliver_menu_event runs.
    auto state = lock_state_ref(user_data);
    if (!state) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT,
                                            "the tray menu is gone");
      return;
    }
    // Each handler must answer the invocation exactly once on every path; a call left unanswered
    // keeps the host waiting until it times out.
    const std::string_view name = method;
    if (name == "GetLayout") return handle_get_layout(*state, parameters, invocation);
    if (name == "GetGroupProperties") return handle_get_group_properties(*state, parameters, invocation);
    if (name == "GetProperty") return handle_get_property(*state, parameters, invocation);
    if (name == "Event") return handle_event(*state, parameters, invocation);
    if (name == "EventGroup") return handle_event_group(*state, parameters, invocation);
    if (name == "AboutToShow") return handle_about_to_show(*state, parameters, invocation);
    if (name == "AboutToShowGroup") return handle_about_to_show_group(*state, parameters, invocation);
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                          method);
  });
}

GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error,
                       gpointer) {
  // GDBus expects an error to be set whenever null is returned, so the fallback and the
  // unknown-name path both set one. The values are constants, so the user data is ignored and no
  // state is locked.
  return guarded_or(
      [&]() -> GVariant* {
        g_set_error_literal(error, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "internal error");
        return nullptr;
      },
      "A tray menu property",
      [&]() -> GVariant* {
        const std::string_view property = name;
        if (property == "Version") return g_variant_new_uint32(3);
        if (property == "TextDirection") return g_variant_new_string("ltr");
        if (property == "Status") return g_variant_new_string("normal");
        if (property == "IconThemePath") return g_variant_new_strv(nullptr, 0);
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
        return nullptr;
      });
}

// There is no property setter, as the introspection data declares every property read-only.
const GDBusInterfaceVTable kVTable = {method_call, get_property, nullptr, {}};

}  // namespace

// Hosts take a single underscore in a label as the mark of an access key and show a doubled one as
// a literal underscore, so "save_as" becomes "save__as". Working byte by byte is fine for UTF-8,
// where the underscore byte cannot occur inside a longer character.
std::string dbus_menu_label(const std::string& label) {
  std::string out;
  out.reserve(label.size());
  for (char c : label) {
    out.push_back(c);
    if (c == '_') out.push_back('_');
  }
  return out;
}

// Sends menu_revision as it stands, so the caller must have updated the menu and its revision
// first. The null destination broadcasts the signal, and naming the root as parent marks the whole
// menu as changed. A failure is logged and not passed on.
void emit_menu_layout_changed(const TrayState& state) {
  glib::Error error;
  if (!g_dbus_connection_emit_signal(state.connection(), nullptr, state.menu_path.c_str(), kMenuInterface,
                                     "LayoutUpdated", g_variant_new("(ui)", state.menu_revision, kRootId),
                                     error.out())) {
    log::warn(kTrayLogTarget, std::string("Cannot announce the tray menu change: ") + glib::error_text(error));
  }
}

Result<guint> export_dbus_menu(const std::shared_ptr<TrayState>& state) {
  glib::Error error;
  // The registration gets its own state reference, which GDBus releases through free_state_ref
  // when the object is unregistered. The returned id is what g_dbus_connection_unregister_object
  // needs; 0 is not a valid id and signals failure.
  const guint id = g_dbus_connection_register_object(state->connection(), state->menu_path.c_str(), interface_info(),
                                                     &kVTable, new_state_ref(state), free_state_ref, error.out());
  if (id == 0) return make_error("cannot export the tray menu: " + glib::error_text(error));
  return id;
}

}  // namespace tidewell_desktop::shell::gtk
