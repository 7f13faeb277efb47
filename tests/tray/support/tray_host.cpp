/*
 * Acts as a tray host in tests by turning each question or click into a D-Bus method call and
 * unpacking the reply into plain structs. Everything goes through call(), which sends
 * asynchronously and then runs the default main context until the reply callback has fired; a
 * blocking call would deadlock with an item served by the same thread. Property readers check the
 * variant's type before unpacking it, and the menu methods first read the item's Menu property to
 * learn where the menu object is.
 */
#include "support/tray_host.hpp"

#include <memory>

#include "shell/gtk/tray/tray_bus.hpp"
#include "support/main_loop.hpp"

namespace tidewell_desktop::testing {

std::vector<std::uint8_t> expected_argb(const std::vector<std::uint8_t>& rgba) {
  std::vector<std::uint8_t> argb;
  argb.reserve(rgba.size());
  // Testing i + 3 rather than size - 3 avoids unsigned wraparound on short input and drops an
  // incomplete last pixel. {1, 2, 3, 4} becomes {4, 1, 2, 3}.
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
    argb.insert(argb.end(), {rgba[i + 3], rgba[i], rgba[i + 1], rgba[i + 2]});
  return argb;
}

namespace {

constexpr const char* kDefaultItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kItemPrefix = "org.kde.StatusNotifierItem-";

struct ItemAddress {
  std::string bus_name;
  std::string path;
};

// As hosts read a watcher's entries: "<bus name><object path>", or a bare bus name whose
// item is at the default path.
ItemAddress address_of(const std::string& item) {
  // Bus names contain no slash, so the first one starts the path: ":1.5/StatusNotifierItem/2"
  // gives ":1.5" and "/StatusNotifierItem/2".
  const auto slash = item.find('/');
  if (slash == std::string::npos) return {item, kDefaultItemPath};
  return {item.substr(0, slash), item.substr(slash)};
}

// Shared by the waiting call() and its callback, so a reply that arrives after call() gave up
// still writes to live memory.
struct PendingCall {
  bool done = false;
  glib::Variant reply;
  glib::Error error;
};

// Takes over the heap-allocated shared_ptr and deletes it at the end. `done` is set for failures
// as well; a null reply then tells call() to look at the error.
void on_reply(GObject* source, GAsyncResult* result, gpointer user_data) {
  auto pending = static_cast<std::shared_ptr<PendingCall>*>(user_data);
  (*pending)->reply.reset(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, (*pending)->error.out()));
  (*pending)->done = true;
  delete pending;
}

HostPixmap read_pixmap(GVariant* entry) {
  HostPixmap pixmap;
  GVariant* bytes = nullptr;
  g_variant_get(entry, "(ii@ay)", &pixmap.width, &pixmap.height, &bytes);
  gsize size = 0;
  // The pointer borrows from `bytes`, so the data is copied before that reference is dropped. An
  // empty array gives size 0 and an empty pixmap.
  const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
  pixmap.argb.assign(data, data + size);
  g_variant_unref(bytes);
  return pixmap;
}

std::vector<HostPixmap> read_pixmaps(GVariant* array) {
  std::vector<HostPixmap> out;
  for (gsize i = 0; i < g_variant_n_children(array); ++i) {
    glib::Variant entry(g_variant_get_child_value(array, i));
    out.push_back(read_pixmap(entry.get()));
  }
  return out;
}

// Converts one (id, properties, children) node and recurses into its children. Properties that are
// missing or of another type leave the defaults of HostMenuItem in place.
HostMenuItem read_layout(GVariant* node) {
  HostMenuItem item;
  GVariant* properties = nullptr;
  GVariant* children = nullptr;
  g_variant_get(node, "(i@a{sv}@av)", &item.id, &properties, &children);
  // The "@" formats hand out new references; these owners release them on return.
  const glib::Variant properties_owner(properties);
  const glib::Variant children_owner(children);
  const gchar* text = nullptr;
  gboolean flag = FALSE;
  if (g_variant_lookup(properties, "label", "&s", &text)) item.label = text;
  if (g_variant_lookup(properties, "type", "&s", &text)) item.type = text;
  if (g_variant_lookup(properties, "enabled", "b", &flag)) item.enabled = flag != FALSE;
  if (g_variant_lookup(properties, "visible", "b", &flag)) item.visible = flag != FALSE;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    glib::Variant boxed(g_variant_get_child_value(children, i));
    // Children travel as an array of variants, so each element is unboxed once before it has the
    // node type that read_layout expects.
    glib::Variant child(g_variant_get_variant(boxed.get()));
    item.children.push_back(read_layout(child.get()));
  }
  return item;
}

}  // namespace

std::string shown_label(const std::string& label) {
  std::string out;
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] == '_') {
      // A doubled marker is consumed as a pair, so "a__b" gives "a_b", "_Quit" gives "Quit" and
      // "___x" gives "_x". A lone underscore at the end is dropped.
      if (i + 1 < label.size() && label[i + 1] == '_') {
        out.push_back('_');
        ++i;
      }
      continue;
    }
    out.push_back(label[i]);
  }
  return out;
}

Result<TrayHost> TrayHost::connect() {
  auto connection = shell::gtk::connect_private_session_bus();
  if (!connection) return connection.error();
  return TrayHost(std::move(connection).value());
}

Result<glib::Variant> TrayHost::call(const std::string& bus_name, const std::string& path, const char* interface,
                                     const char* method, GVariant* parameters, const char* reply_type) const {
  // The callback is delivered to the context that is thread-default here, while run_until iterates
  // the default one, so the two must be the same. Other sources are dispatched during the wait
  // too, including handlers of an item in this process.
  auto pending = std::make_shared<PendingCall>();
  // Takes ownership of `parameters` if it is floating, as a fresh g_variant_new result is. A reply
  // that doesn't match `reply_type` arrives as an error.
  g_dbus_connection_call(connection_.get(), bus_name.c_str(), path.c_str(), interface, method, parameters,
                         reply_type != nullptr ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE,
                         static_cast<int>(kBusTimeout.count()), nullptr, on_reply,
                         new std::shared_ptr<PendingCall>(pending));
  // The call's own timeout ends it; the margin only keeps a broken loop from hanging the test.
  if (!run_until([&] { return pending->done; }, kBusTimeout * 2)) return make_error(std::string(method) + " hung");
  if (!pending->reply) return make_error(std::string(method) + ": " + glib::error_text(pending->error));
  return std::move(pending->reply);
}

Result<std::vector<std::string>> TrayHost::items(std::optional<pid_t> pid) const {
  auto reply =
      call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", nullptr, "(as)");
  if (!reply) return reply.error();
  // The dash after the pid keeps other processes out: for pid 42 the prefix ends in "-42-", which
  // a name with "-421-" doesn't match.
  const std::string prefix = pid ? kItemPrefix + std::to_string(*pid) + "-" : std::string(kItemPrefix);
  std::vector<std::string> names;
  GVariantIter* iter = nullptr;
  g_variant_get(reply.value().get(), "(as)", &iter);
  const gchar* name = nullptr;
  // "&s" lends a pointer into the reply, which outlives the loop, so names need no freeing; only
  // the iterator does.
  while (g_variant_iter_loop(iter, "&s", &name)) {
    const std::string_view found = name;
    if (!found.starts_with(prefix)) continue;
    // Item n of a process owns the name ending in -<n> and is at /StatusNotifierItem/<n>;
    // a host knows it by the connection's unique name, as the watcher lists it.
    auto owner = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                      g_variant_new("(s)", name), "(s)");
    if (!owner) continue;  // gone in between
    const gchar* unique = nullptr;
    g_variant_get(owner.value().get(), "(&s)", &unique);
    // "org.kde.StatusNotifierItem-42-3" yields "3"; with owner ":1.5" the address becomes
    // ":1.5/StatusNotifierItem/3".
    const auto serial = found.substr(found.rfind('-') + 1);
    names.push_back(std::string(unique) + kDefaultItemPath + "/" + std::string(serial));
  }
  g_variant_iter_free(iter);
  return names;
}

// An unowned name is a normal false; an error means that the question itself failed.
Result<bool> TrayHost::has_owner(const std::string& bus_name) const {
  auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                    g_variant_new("(s)", bus_name.c_str()), "(b)");
  if (!reply) return reply.error();
  gboolean owned = FALSE;
  g_variant_get(reply.value().get(), "(b)", &owned);
  return owned != FALSE;
}

Result<glib::Variant> TrayHost::item_property(const std::string& item, const char* name) const {
  auto reply = call(address_of(item).bus_name, address_of(item).path, "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", kItemInterface, name), "(v)");
  if (!reply) return reply.error();
  GVariant* value = nullptr;
  // Get wraps the property in a variant. This unwraps it with a new reference, which the returned
  // handle then owns.
  g_variant_get(reply.value().get(), "(v)", &value);
  return glib::Variant(value);
}

Result<std::string> TrayHost::item_string(const std::string& item, const char* name) const {
  auto value = item_property(item, name);
  if (!value) return value.error();
  GVariant* v = value.value().get();
  // Object paths are accepted as well because menu() and click_menu_item() read the Menu property
  // through here. g_variant_get_string handles both types, but not others.
  if (!g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) && !g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)) {
    return make_error(std::string(name) + " is of type " + g_variant_get_type_string(v));
  }
  return std::string(g_variant_get_string(v, nullptr));
}

Result<bool> TrayHost::item_bool(const std::string& item, const char* name) const {
  auto value = item_property(item, name);
  if (!value) return value.error();
  if (!g_variant_is_of_type(value.value().get(), G_VARIANT_TYPE_BOOLEAN)) {
    return make_error(std::string(name) + " is not a boolean");
  }
  return g_variant_get_boolean(value.value().get()) != FALSE;
}

Result<std::vector<HostPixmap>> TrayHost::icon_pixmaps(const std::string& item) const {
  auto value = item_property(item, "IconPixmap");
  if (!value) return value.error();
  // read_pixmap unpacks with a fixed format, so a value of another type has to be turned away
  // first.
  if (!g_variant_is_of_type(value.value().get(), G_VARIANT_TYPE("a(iiay)"))) {
    return make_error("IconPixmap is not a(iiay)");
  }
  return read_pixmaps(value.value().get());
}

Result<HostToolTip> TrayHost::tooltip(const std::string& item) const {
  auto value = item_property(item, "ToolTip");
  if (!value) return value.error();
  if (!g_variant_is_of_type(value.value().get(), G_VARIANT_TYPE("(sa(iiay)ss)"))) {
    return make_error("ToolTip is not (sa(iiay)ss)");
  }
  HostToolTip tip;
  const gchar* icon_name = nullptr;
  GVariant* pixmaps = nullptr;
  const gchar* title = nullptr;
  const gchar* description = nullptr;
  // The three strings borrow from `value` and are copied into the result, while the pixmap array
  // is a reference of its own and is released by hand.
  g_variant_get(value.value().get(), "(&s@a(iiay)&s&s)", &icon_name, &pixmaps, &title, &description);
  tip.icon_name = icon_name;
  tip.pixmaps = read_pixmaps(pixmaps);
  g_variant_unref(pixmaps);
  tip.title = title;
  tip.description = description;
  return tip;
}

Result<HostMenu> TrayHost::menu(const std::string& item) const {
  auto path = item_string(item, "Menu");
  if (!path) return path.error();
  // The menu path is looked up on the item's own bus name. The arguments ask for the tree from the
  // root, with no depth limit and no property filter.
  auto reply = call(address_of(item).bus_name, path.value(), kMenuInterface, "GetLayout",
                    g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
  if (!reply) return reply.error();
  HostMenu menu;
  GVariant* layout = nullptr;
  g_variant_get(reply.value().get(), "(u@(ia{sv}av))", &menu.revision, &layout);
  menu.root = read_layout(layout);
  g_variant_unref(layout);
  return menu;
}

Result<std::int32_t> TrayHost::menu_item_id(const std::string& item, const std::string& label) const {
  auto layout = menu(item);
  if (!layout) return layout.error();
  // Submenus aren't searched, and the first match wins when labels repeat. The caller passes
  // "Quit" even if the item sent "_Quit".
  for (const auto& entry : layout.value().root.children) {
    if (shown_label(entry.label) == label) return entry.id;
  }
  return make_error("no menu entry labelled \"" + label + "\"");
}

// Reads the menu path anew for each click and returns once the item has answered the event. The id
// is passed on unchecked.
Result<void> TrayHost::click_menu_item(const std::string& item, std::int32_t id) const {
  auto path = item_string(item, "Menu");
  if (!path) return path.error();
  auto reply = call(address_of(item).bus_name, path.value(), kMenuInterface, "Event",
                    g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0U), "()");
  if (!reply) return reply.error();
  return {};
}

// Fetches the layout just before the click, so the id comes from the menu as it is now.
Result<void> TrayHost::click_menu_label(const std::string& item, const std::string& label) const {
  auto id = menu_item_id(item, label);
  if (!id) return id.error();
  return click_menu_item(item, id.value());
}

Result<void> TrayHost::activate(const std::string& item) const {
  // This and the next two methods send the position (0, 0) and wait for an empty reply, so success
  // means the item answered, not that a window changed.
  auto reply = call(address_of(item).bus_name, address_of(item).path, kItemInterface, "Activate",
                    g_variant_new("(ii)", 0, 0), "()");
  if (!reply) return reply.error();
  return {};
}

Result<void> TrayHost::secondary_activate(const std::string& item) const {
  auto reply = call(address_of(item).bus_name, address_of(item).path, kItemInterface, "SecondaryActivate",
                    g_variant_new("(ii)", 0, 0), "()");
  if (!reply) return reply.error();
  return {};
}

Result<void> TrayHost::context_menu(const std::string& item) const {
  auto reply = call(address_of(item).bus_name, address_of(item).path, kItemInterface, "ContextMenu",
                    g_variant_new("(ii)", 0, 0), "()");
  if (!reply) return reply.error();
  return {};
}

}  // namespace tidewell_desktop::testing
