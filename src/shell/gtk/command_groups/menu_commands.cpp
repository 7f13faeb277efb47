// Menus: build and change the model, pop it up, install it as a window's or the
// application's menu bar. Every change that shows on screen rebuilds what shows it.
#include <algorithm>
#include <map>

#include "shell/command_core/image_resource.hpp"
#include "shell/command_core/menu_args.hpp"
#include "shell/command_core/resource_args.hpp"
#include "shell/gtk/command_groups/command_context.hpp"
#include "shell/gtk/command_groups/gtk_menus.hpp"

namespace tidewell_desktop::shell::gtk::command_groups {
namespace {

namespace sc = shell::command_core;
using NodePtr = std::shared_ptr<sc::MenuNode>;

// Serves the menu commands by looking each resource id up among what the caller's page holds, so
// ids are resolved per page and a failed lookup goes straight back as the answer. Handlers resolve
// and check what they were given before they touch the menu tree, then call menus_changed() so
// that whatever shows the menu is rebuilt. The tree of MenuNode objects is the shared state:
// commands edit it, and the context's menus object turns it into popups and menu bars.
// add_menu_commands must run while the context is held by a shared pointer, because its observer
// keeps a weak one.
Result<NodePtr> node(CommandContext& c, const CommandCaller& caller, ResourceId rid) {
  return c.resources.get<sc::MenuNode>(CommandContext::page_of(caller), rid);
}

// Resolves a whole list or nothing: the first id that fails ends the loop and its error is
// returned, so callers never act on part of a list. The order of the ids is kept, and an empty
// list gives an empty vector, not an error.
Result<std::vector<NodePtr>> nodes(CommandContext& c, const CommandCaller& caller,
                                   const std::vector<ResourceId>& rids) {
  std::vector<NodePtr> out;
  for (const auto rid : rids) {
    auto found = node(c, caller, rid);
    if (!found) return found.error();
    out.push_back(std::move(found).value());
  }
  return out;
}

// Returns the shared pixels, not the image resource, so a menu item that takes them keeps them in
// memory without keeping the page's image resource.
Result<std::shared_ptr<const Image>> icon(CommandContext& c, const CommandCaller& caller, ResourceId rid) {
  auto image = c.resources.get<sc::ImageResource>(CommandContext::page_of(caller), rid);
  if (!image) return image.error();
  return image.value()->image;
}

// Builds the JSON that a page sees for one node, adding only the keys that have a meaning for its
// kind. A separator gives just rid, kind and id, while a check item adds text, enabled, checked
// and accelerator. Items inside a node are counted, not described.
json describe(const sc::MenuNode& n) {
  json out{{"rid", n.rid}, {"kind", sc::menu_kind_name(n.menu_kind())}, {"id", n.id}};
  if (n.menu_kind() != sc::MenuKind::Menu && n.menu_kind() != sc::MenuKind::Separator) {
    out["text"] = n.text;
    out["enabled"] = n.enabled;
  }
  if (n.menu_kind() == sc::MenuKind::Check) out["checked"] = n.checked;
  if (n.menu_kind() == sc::MenuKind::Item || n.menu_kind() == sc::MenuKind::Check ||
      n.menu_kind() == sc::MenuKind::Icon) {
    // The key is present even without a shortcut, as null, so a page can tell "none set" from
    // "this kind has no accelerator".
    out["accelerator"] = n.accelerator ? json(*n.accelerator) : json(nullptr);
  }
  if (n.menu_kind() == sc::MenuKind::Icon) out["hasIcon"] = n.icon != nullptr;
  if (n.holds_items()) out["itemCount"] = n.items().size();
  return out;
}

// Makes a node, fills it, attaches its items and only then registers it. The item and icon lookups
// come before the attaching, so a bad id leaves the existing items where they were.
Result<json> create(CommandContext& c, const CommandCaller& caller, sc::MenuNewArgs& args) {
  auto items = nodes(c, caller, args.items);
  if (!items) return items.error();
  auto made = std::make_shared<sc::MenuNode>(args.kind, CommandContext::page_of(caller));
  made->id = args.id;
  made->text = args.text;
  made->enabled = args.enabled;
  made->checked = args.checked;
  made->accelerator = args.accelerator;
  if (args.icon) {
    auto image = icon(c, caller, *args.icon);
    if (!image) return image.error();
    made->icon = std::move(image).value();
  }
  // With no items the insert is skipped, so kinds that cannot hold items do not reach a call that
  // may refuse them.
  if (!items.value().empty()) {
    if (auto inserted = made->insert(0, items.value()); !inserted) return inserted.error();
  }
  auto rid = c.resources.add(CommandContext::page_of(caller), made);
  if (!rid) {
    // The node has no id and the page can never reach it, so the items are detached again and do
    // not stay tied to a parent that is about to vanish.
    for (const auto& item : items.value()) (void)made->remove(*item);
    return rid.error();
  }
  // The id exists only once the registry has accepted the node. A node without a name of its own
  // takes the number as its name: rid 7 gives id "7".
  made->rid = rid.value();
  if (made->id.empty()) made->id = std::to_string(rid.value());
  c.menus_changed();
  return json(rid.value());
}

// Tells add_insert how to choose the position; only At reads it from the arguments.
enum class Where { End, Start, At };

// Registers one of the three insert commands, which differ only in their decoder and in where the
// items land. The choice is captured by value because the handler runs long after this call
// returns.
void add_insert(CommandMap& map, const Context& ctx, const std::string& name,
                Result<sc::MenuInsertArgs> (*decode)(const json&), Where where) {
  add_command<sc::MenuInsertArgs>(
      map, ctx, name, decode,
      [where](CommandContext& c, const CommandCaller& caller, sc::MenuInsertArgs& args) -> Result<json> {
        auto menu = node(c, caller, args.rid);
        if (!menu) return menu.error();
        auto items = nodes(c, caller, args.items);
        if (!items) return items.error();
        // The end is measured at call time: a menu with three items appends at position 3. At
        // dereferences the optional, so the decoder used with it must have filled in the position.
        const std::size_t position = where == Where::Start ? 0
                                     : where == Where::End ? menu.value()->items().size()
                                                           : *args.position;
        if (auto inserted = menu.value()->insert(position, items.value()); !inserted) return inserted.error();
        c.menus_changed();
        return json(nullptr);
      });
}

// Applies only the fields that are present and answers with the node as it then stands. Setting
// text and checked together on a plain item is refused for checked, and the text stays as it was.
Result<json> change(CommandContext& c, const CommandCaller& caller, sc::MenuSetArgs& args) {
  auto found = node(c, caller, args.rid);
  if (!found) return found.error();
  sc::MenuNode& n = *found.value();
  const auto kind = n.menu_kind();
  // The kinds that can be chosen. Submenus are left out here and let through separately for text
  // and enabled, since they have a label but no accelerator.
  const bool entry = kind == sc::MenuKind::Item || kind == sc::MenuKind::Check || kind == sc::MenuKind::Icon;
  const std::string what = "resource " + std::to_string(args.rid) + " is a " + std::string(sc::menu_kind_name(kind));
  // Every check before the first change: a refused call changes nothing.
  if ((args.text || args.enabled) && !entry && kind != sc::MenuKind::Submenu) {
    return make_error(what + ", which has no text or enabled state");
  }
  if (args.checked && kind != sc::MenuKind::Check) return make_error(what + ", not a check item");
  if (args.accelerator && !entry) return make_error(what + ", which has no accelerator");
  if (args.icon && kind != sc::MenuKind::Icon) return make_error(what + ", not an icon item");
  std::shared_ptr<const Image> new_icon;
  // The icon is optional twice over: an absent outer value leaves the icon alone, while a present
  // but empty one keeps new_icon null and so clears it.
  if (args.icon && *args.icon) {
    // This lookup can fail too, so it belongs with the checks and its result waits in new_icon.
    auto image = icon(c, caller, **args.icon);
    if (!image) return image.error();
    new_icon = std::move(image).value();
  }
  if (args.text) n.text = *args.text;
  if (args.enabled) n.enabled = *args.enabled;
  if (args.checked) n.checked = *args.checked;
  if (args.accelerator) n.accelerator = *args.accelerator;
  if (args.icon) n.icon = new_icon;
  c.menus_changed();
  return describe(n);
}

// Like node(), but refuses kinds other than a top-level menu; a menu bar is built from one of
// these.
Result<NodePtr> top_menu(CommandContext& c, const CommandCaller& caller, ResourceId rid) {
  auto found = node(c, caller, rid);
  if (!found) return found.error();
  if (found.value()->menu_kind() != sc::MenuKind::Menu) {
    return make_error("resource " + std::to_string(rid) + " is a " +
                      std::string(sc::menu_kind_name(found.value()->menu_kind())) + ", not a menu");
  }
  return found;
}

// The counterpart for the help and windows designations, which accept a submenu and refuse a
// top-level menu.
Result<NodePtr> submenu(CommandContext& c, const CommandCaller& caller, ResourceId rid) {
  auto found = node(c, caller, rid);
  if (!found) return found.error();
  if (found.value()->menu_kind() != sc::MenuKind::Submenu) {
    return make_error("resource " + std::to_string(rid) + " is a " +
                      std::string(sc::menu_kind_name(found.value()->menu_kind())) + ", not a submenu");
  }
  return found;
}

}  // namespace

void add_menu_commands(CommandMap& map, const Context& ctx) {
  ctx->menus->set_events(ctx->events);
  // The context owns this observer list, so capturing a shared pointer would make the context keep
  // itself alive. The weak one turns the observer into a no-op once the context has gone.
  ctx->menu_observers.emplace_back([weak = std::weak_ptr<CommandContext>(ctx)] {
    if (auto c = weak.lock()) c->menus->refresh();
  });
  add_command<sc::MenuNewArgs>(map, ctx, "menu.new", sc::decode_menu_new, create);
  add_insert(map, ctx, "menu.append", sc::decode_menu_append, Where::End);
  add_insert(map, ctx, "menu.prepend", sc::decode_menu_prepend, Where::Start);
  add_insert(map, ctx, "menu.insert", sc::decode_menu_insert, Where::At);
  add_command<sc::MenuRemoveArgs>(
      map, ctx, "menu.remove", sc::decode_menu_remove,
      [](CommandContext& c, const CommandCaller& caller, sc::MenuRemoveArgs& args) -> Result<json> {
        // Both ids must belong to the caller's page. The item is only taken out of the menu: its
        // resource is not closed here, so the page can insert it again under the same rid.
        auto menu = node(c, caller, args.rid);
        if (!menu) return menu.error();
        auto item = node(c, caller, args.item);
        if (!item) return item.error();
        if (auto removed = menu.value()->remove(*item.value()); !removed) return removed.error();
        c.menus_changed();
        return json(nullptr);
      });
  add_command<sc::MenuRemoveAtArgs>(
      map, ctx, "menu.remove_at", sc::decode_menu_remove_at,
      [](CommandContext& c, const CommandCaller& caller, sc::MenuRemoveAtArgs& args) -> Result<json> {
        auto menu = node(c, caller, args.rid);
        if (!menu) return menu.error();
        // The position is not checked here; a refusal from remove_at becomes the answer, and the
        // rebuild is skipped.
        if (auto removed = menu.value()->remove_at(args.position); !removed) return removed.error();
        c.menus_changed();
        return json(nullptr);
      });
  add_command<sc::RidArgs>(map, ctx, "menu.items", sc::decode_rid,
                           [](CommandContext& c, const CommandCaller& caller, sc::RidArgs& args) -> Result<json> {
                             auto menu = node(c, caller, args.rid);
                             if (!menu) return menu.error();
                             json out = json::array();
                             // Lists direct children only. A submenu appears with its itemCount,
                             // and its own items take another call with its rid.
                             for (const auto& item : menu.value()->items()) out.push_back(describe(*item));
                             return out;
                           });
  add_command<sc::RidArgs>(map, ctx, "menu.get", sc::decode_rid,
                           [](CommandContext& c, const CommandCaller& caller, sc::RidArgs& args) -> Result<json> {
                             auto found = node(c, caller, args.rid);
                             if (!found) return found.error();
                             return describe(*found.value());
                           });
  add_command<sc::MenuSetArgs>(map, ctx, "menu.set", sc::decode_menu_set, change);
  add_command<sc::MenuWindowArgs>(
      map, ctx, "menu.popup", sc::decode_menu_popup,
      [](CommandContext& c, const CommandCaller& caller, sc::MenuWindowArgs& args) -> Result<json> {
        auto found = node(c, caller, args.rid);
        if (!found) return found.error();
        // Checked before the window is looked up, so a plain item is refused whatever window was
        // named.
        if (!found.value()->holds_items()) return make_error("only menus and submenus pop up");
        auto window = c.window(caller, args.window);
        if (!window) return window.error();
        if (auto shown = c.menus->popup(window.value(), *found.value()); !shown) return shown.error();
        return json(nullptr);
      });
  add_command<sc::MenuWindowArgs>(
      map, ctx, "menu.set_as_window_menu", sc::decode_menu_set_as_window_menu,
      [](CommandContext& c, const CommandCaller& caller, sc::MenuWindowArgs& args) -> Result<json> {
        auto menu = top_menu(c, caller, args.rid);
        if (!menu) return menu.error();
        auto window = c.window(caller, args.window);
        if (!window) return window.error();
        // The menu is installed under a window label, which falls back to the caller's own window
        // when none was named.
        c.menus->install_window_menu(args.window.value_or(caller.window_label), window.value(), menu.value());
        return json(nullptr);
      });
  add_command<sc::MenuWindowArgs>(
      map, ctx, "menu.set_as_app_menu", sc::decode_menu_set_as_app_menu,
      [](CommandContext& c, const CommandCaller& caller, sc::MenuWindowArgs& args) -> Result<json> {
        if (args.window) return make_error("the application menu belongs to no one window");
        auto menu = top_menu(c, caller, args.rid);
        if (!menu) return menu.error();
        std::map<std::string, GtkWindow*> windows;
        for (const auto& label : c.window_labels()) {
          // A label that no longer resolves is skipped, so one missing window does not stop the
          // menu reaching the others.
          auto window = c.window(caller, label);
          if (window) windows.emplace(label, window.value());
        }
        c.menus->install_app_menu(windows, menu.value());
        return json(nullptr);
      });
  // GTK has no system-managed Help or Window menus: the designation is checked and kept, and
  // the submenu shows wherever the page placed it.
  add_command<sc::MenuWindowArgs>(
      map, ctx, "menu.set_as_help_menu", sc::decode_menu_set_as_help_menu,
      [](CommandContext& c, const CommandCaller& caller, sc::MenuWindowArgs& args) -> Result<json> {
        // The argument type is shared with the window commands, so a window can be decoded here;
        // it is refused, not silently ignored.
        if (args.window) return make_error("the help menu belongs to no one window");
        auto menu = submenu(c, caller, args.rid);
        if (!menu) return menu.error();
        c.menus->set_help_menu(menu.value());
        return json(nullptr);
      });
  add_command<sc::MenuWindowArgs>(
      map, ctx, "menu.set_as_windows_menu", sc::decode_menu_set_as_windows_menu,
      [](CommandContext& c, const CommandCaller& caller, sc::MenuWindowArgs& args) -> Result<json> {
        if (args.window) return make_error("the windows menu belongs to no one window");
        auto menu = submenu(c, caller, args.rid);
        if (!menu) return menu.error();
        c.menus->set_windows_menu(menu.value());
        return json(nullptr);
      });
}

}  // namespace tidewell_desktop::shell::gtk::command_groups
